"""A check named on the command line as ``FILE.py:FUNCTION``: a criterion of the user's own,
``FUNCTION(sim) -> bool``, judged after a run beside the scene's goal.

It travels as plain data (the file's path, the function's name and the file's text), so that
it reaches every worker of the trials, and a trial's printed replay command names it too. Each
call runs the file's top-level code in a module of its own, as a trial starts its program
afresh: a check's verdict never depends on the checks judged before it in the same process.
"""

from __future__ import annotations

import inspect
import sys
import types
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

from corvel_sim.run.fresh_state import fresh_program_state
from corvel_sim.run.run_control import Exited, OutOfTime, RunControl
from corvel_sim.run.user_code import innermost

#: Real seconds a check may take before it counts as one that never ends, and that loading
#: its file may take.
CHECK_SECONDS = 10.0

__all__ = ["CheckFile", "CheckFileError"]


class CheckFileError(ValueError):
    """A ``--check`` that cannot be used: its message says why."""


# Each check file compiled once per process, by its path and text.
_compiled: dict[tuple[str, str], types.CodeType] = {}


@dataclass(frozen=True)
class CheckFile:
    """``FILE.py:FUNCTION``, read: call it with the simulation after the run."""

    path: str
    function: str
    source: str
    # The file's folder, found when it was read: put on sys.path for its imports, wherever
    # the working folder is when the check is called (a program may have changed it).
    folder: str = ""

    @classmethod
    def read(cls, named: str) -> CheckFile:
        """Reads ``FILE.py:FUNCTION`` and makes sure, by loading it once, that the file defines
        that function at its top level and that it takes the simulation as its one argument."""
        path, colon, function = named.rpartition(":")
        if not colon or not path or not function:
            raise CheckFileError(f"--check {named}: give FILE.py:FUNCTION, e.g. --check "
                                 "checks.py:stopped_near_wall")
        if not function.isidentifier():
            raise CheckFileError(f"--check {named}: {function} is not a function's name; name "
                                 "a function defined at the top level of the file")
        file = Path(path)
        if not file.is_file():
            what = ("is a folder, not a Python file" if file.is_dir()
                    else "is not a regular file" if file.exists() else "does not exist")
            raise CheckFileError(f"--check {named}: {path} {what}")
        try:
            source = file.read_bytes().decode("utf-8", errors="replace")
        except OSError as error:
            raise CheckFileError(f"--check {named}: cannot read {path}: {error.strerror}") from None
        check = cls(path, function, source, str(file.resolve().parent))
        # Its top-level code guarded as a check is: it may neither run for ever, nor end the
        # command.
        guard = RunControl(None, CHECK_SECONDS, out_of_time=OutOfTime)
        with fresh_program_state():
            try:
                with guard:
                    try:
                        check.load()
                    finally:
                        guard.disarm()
            except CheckFileError:
                raise
            except SyntaxError as error:
                raise CheckFileError(f"--check {named}: {path}, line {error.lineno}: "
                                     f"{error.msg}") from None
            except OutOfTime:
                at = guard.stopped_in
                raise CheckFileError(
                    f"--check {named}: loading {path} ran {CHECK_SECONDS:g} real seconds "
                    f"without ending{f' (it was at {at})' if at else ''}") from None
            except (SystemExit, Exited) as error:
                at = innermost(error)
                call = (f"sys.exit({error.code!r})" if isinstance(error, SystemExit)
                        else f"os._exit({error.code})")
                raise CheckFileError(
                    f"--check {named}: loading {path} called {call}"
                    + (f" ({at})" if at else "") + f": a check file defines {function}(sim), "
                    "which returns whether the run succeeded; ending the process would end the "
                    "command, judging nothing") from None
            except BaseException as error:
                if guard.signalled:
                    raise  # Ctrl-C, or the command's ending signals: not the file's doing
                at = innermost(error)
                raise CheckFileError(
                    f"--check {named}: loading {path} raised {type(error).__name__}: {error}"
                    + (f" ({at})" if at else "")) from None
        return check

    @property
    def named(self) -> str:
        """As the command line names it: ``FILE.py:FUNCTION``."""
        return f"{self.path}:{self.function}"

    def load(self) -> Callable[[object], object]:
        """Runs the file's top-level code in a new module, with its folder on ``sys.path`` as
        for a program, and returns the function."""
        key = (self.path, self.source)
        code = _compiled.get(key)
        if code is None:
            code = _compiled[key] = compile(self.source, self.path, "exec", dont_inherit=True)
        module = types.ModuleType(f"corvel_check_{Path(self.path).stem}")
        module.__file__ = self.path
        folder = self.folder or str(Path(self.path).resolve().parent)
        sys.path.insert(0, folder)
        try:
            exec(code, module.__dict__)
        finally:
            if folder in sys.path:
                sys.path.remove(folder)
        found = vars(module).get(self.function)
        if found is None:
            defined = sorted(name for name, value in vars(module).items()
                             if inspect.isfunction(value) and not name.startswith("_"))
            hint = f"; its functions are {', '.join(defined)}" if defined else ""
            raise CheckFileError(f"--check {self.named}: {self.path} defines no function "
                                 f"{self.function}{hint}")
        if not inspect.isfunction(found):
            kind = type(found).__name__
            article = "an" if kind[:1] in "aeiou" else "a"
            raise CheckFileError(f"--check {self.named}: {self.function} is not a function (it is "
                                 f"{article} {kind}); a check is def "
                                 f"{self.function}(sim): return ...")
        unfit = unfit_check(found)
        if unfit is not None:
            raise CheckFileError(f"--check {self.named}: {self.function} {unfit}; a check is def "
                                 f"{self.function}(sim): return ...")
        try:
            inspect.signature(found).bind(object())
        except TypeError:
            raise CheckFileError(f"--check {self.named}: {self.function} must take the simulation "
                                 f"as its one argument: def {self.function}(sim)") from None
        function: Callable[[object], object] = found
        return function

    def __call__(self, sim: object) -> object:
        return self.load()(sim)


def unfit_check(function: Callable[..., object]) -> str | None:
    """Why `function` cannot be a check, whose call returns its verdict: it is async def, or
    it yields; None when it can."""
    if inspect.iscoroutinefunction(function) or inspect.isasyncgenfunction(function):
        return "is a coroutine function (async def), whose call returns no verdict"
    if inspect.isgeneratorfunction(function):
        return "is a generator function (it yields), whose call returns no verdict"
    return None


def check_of(check: object) -> Callable[..., object] | None:
    """A ``check=`` of the Python side, as the command line's ``--check`` is taken: None, a
    function, or ``"FILE.py:FUNCTION"`` read now, so that a wrong one is refused before any
    trial runs."""
    if callable(check):
        unfit = unfit_check(check)
        if unfit is not None:
            raise TypeError(f"check {getattr(check, '__qualname__', check)!r} {unfit}; a check "
                            "is a plain function: def check(sim): return ...")
        return check
    if check is None:
        return check
    if isinstance(check, str):
        return CheckFile.read(check)
    raise TypeError(f"check must be a function of the simulation or 'FILE.py:FUNCTION', got "
                    f"{check!r}")
