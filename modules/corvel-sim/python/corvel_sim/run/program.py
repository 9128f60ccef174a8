"""Robot programs in files: a Python file whose entry function takes the drivetrain."""

from __future__ import annotations

import ast
import inspect
import os
import sys
import types
import warnings
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import cast

import kinematics

from corvel_sim.run.errors import ProgramError, ProgramStalled, ProgramWarning
from corvel_sim.run.run_control import DEFAULT_STALL_TIMEOUT, Exited, RunControl, Terminated, _Hung
from corvel_sim.run.settings import SettingError, apply_constants, scene_settings, settings_of
from corvel_sim.run.user_code import innermost

__all__ = ["DEFAULT_ENTRY", "Program", "ProgramError", "ProgramFile", "ProgramWarning",
           "check_entry", "load_program"]

#: What a program is: a function that takes the robot's drivetrain.
Program = Callable[[kinematics.IKinematics], object]

#: The entry function a program file defines unless told otherwise.
DEFAULT_ENTRY = "main"


def _imports_irranger_before_tovana(source: str) -> bool:
    """Whether the module's own top-level imports bring in irranger before tovana.hal. The
    simulator has imported tovana.hal already, so such a program runs here and fails to import
    on the robot."""
    try:
        tree = ast.parse(source)
    except SyntaxError:
        return False  # the import itself reports it
    for node in tree.body:
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names = [node.module]
        else:
            continue
        for name in names:
            if name == "tovana" or name.startswith("tovana."):
                return False
            if name == "irranger":
                return True
    return False


def check_entry(function: Callable[..., object], label: str) -> None:
    """Refuses what a run cannot call as ``function(drive)``: a coroutine function, or one that
    does not take the drivetrain as its one positional argument."""
    if inspect.iscoroutinefunction(function):
        raise ProgramError(f"{label} is a coroutine function (async def); a robot program's "
                           "entry is a plain function: def main(drive)")
    try:
        inspect.signature(function).bind(object())
    except TypeError:
        raise ProgramError(f"{label} must take the drivetrain as its one argument: "
                           "def main(drive)") from None
    except ValueError:
        pass  # a builtin without a signature: let the call decide


@dataclass(frozen=True)
class ProgramFile:
    """A program file read and compiled once, to be started afresh as often as needed: each
    :meth:`start` runs its top-level code in a new module, so no run sees another's globals."""

    path: Path
    entry: str
    source: str
    code: types.CodeType

    @classmethod
    def read(cls, path: str | os.PathLike[str], entry: str = DEFAULT_ENTRY,
             source: str | None = None) -> ProgramFile:
        """Reads and compiles the program at `path` (or `source`, standing for that file).
        A file that is missing or unreadable raises ProgramError; a syntax error in it,
        SyntaxError."""
        file = Path(path)
        if source is None:
            if not file.is_file():
                what = ("is a folder, not a program file" if file.is_dir()
                        else "is not a regular file" if file.exists() else "does not exist")
                if not file.is_absolute() and not file.exists():
                    # From a test, say, the current folder may not be the one the path meant.
                    what += f" (a relative path is taken from the current folder: {Path.cwd()})"
                raise ProgramError(f"{file}: {what}")
            try:
                source = file.read_bytes().decode("utf-8", errors="replace")
            except OSError as error:
                raise ProgramError(f"{file}: cannot read the program: {error.strerror}") from None
        if _imports_irranger_before_tovana(source):
            warnings.warn(ProgramWarning(
                f"{file} imports irranger before tovana.hal: that works in the simulator, which "
                "has imported tovana.hal already, but fails on the robot; import tovana.hal "
                "first"), stacklevel=3)
        code = compile(source, str(file), "exec", dont_inherit=True)
        return cls(file, entry, source, code)

    def start(self, constants: Mapping[str, object] | None = None,
              stall_timeout: float = DEFAULT_STALL_TIMEOUT,
              on_stuck: Callable[[str], None] | None = None) -> Program:
        """Runs the file's top-level code in a module of its own, with its folder on
        ``sys.path`` as for ``python FILE``, sets `constants` in it (upper-case module globals
        it defines: SettingError otherwise), and returns its entry function. An error raised
        by that code reaches the caller unchanged.

        That code is guarded as a run is: it may not start a thread or a process; code that
        runs `stall_timeout` real seconds without ending (a control loop at the top level) is
        stopped with ProgramStalled, and `on_stuck` is called if it never comes back from a
        call (see RunControl); one that calls ``sys.exit`` is a ProgramError, since that would
        end the caller too."""
        module = types.ModuleType(f"corvel_program_{self.path.stem}")
        module.__file__ = str(self.path)
        folder = str(self.path.resolve().parent)
        sys.path.insert(0, folder)
        try:
            self._run_top_level(module.__dict__, stall_timeout, on_stuck)
        finally:
            if folder in sys.path:
                sys.path.remove(folder)
        if constants:
            apply_constants(module, constants, str(self.path))
        entry = self.entry
        function = getattr(module, entry, None)
        if function is None:
            defined = sorted(name for name, value in vars(module).items()
                             if callable(value) and not name.startswith("_")
                             and getattr(value, "__module__", None) == module.__name__)
            hint = f"; it defines {', '.join(defined)}" if defined else ""
            raise ProgramError(f"{self.path}: no entry function {entry}(drive){hint}")
        if not callable(function):
            raise ProgramError(f"{self.path}: {entry} is not a function")
        check_entry(function, f"{self.path}: {entry}")
        return cast(Program, function)


    def _run_top_level(self, namespace: dict[str, object], stall_timeout: float,
                       on_stuck: Callable[[str], None] | None) -> None:
        guard = RunControl(None, stall_timeout, on_stuck)
        try:
            with guard:
                try:
                    guard.raise_again()  # a signal while the run was being set up
                    exec(self.code, namespace)
                finally:
                    guard.disarm()
        except _Hung:
            at = guard.stopped_in
            forced = f"; {guard.swallowed()}" if guard.forced else ""
            raise ProgramStalled(
                f"{self.path}: its top-level code ran for {stall_timeout:g} real seconds "
                f"without ending{f' (it was at {at})' if at else ''}: a program file's "
                "top-level code defines its constants and functions, and its control loop "
                f"belongs in {self.entry}(drive), which the run calls and where time.sleep() "
                "moves the simulated clock (--stall-timeout, or stall_timeout=, gives a busy "
                f"machine more time){forced}", real_time=True) from None
        except (SystemExit, Exited) as error:
            at = innermost(error)
            call = (f"sys.exit({error.code!r})" if isinstance(error, SystemExit)
                    else f"os._exit({error.code})")
            raise ProgramError(
                f"{at or self.path}: the program's top-level code called {call}, which would "
                "end the whole command, so the program counts as failed; a program ends by "
                f"returning from {self.entry}(drive), or with sys.exit there") from None
        except Terminated as error:
            if guard.signalled:
                raise  # the command's own ending
            raise ProgramError(f"{self.path}: {error.told} while its top-level code ran: an "
                               "alarm it armed with no handler of its own, which on the robot "
                               "ends the program at once") from None
        if guard.refused is not None:
            raise guard.refused from None


def load_program(path: str | os.PathLike[str], entry: str = DEFAULT_ENTRY, *,
                 settings: Mapping[str, object] | None = None) -> Program:
    """Imports the program file at ``path`` as a module of its own and returns its entry
    function. Its folder is on ``sys.path`` while it is imported, as for ``python FILE``.
    An error raised by the file's own top-level code reaches the caller unchanged.

    ``settings`` sets the program's constants (upper-case module globals, ``{"SPEED": 0.3}``)
    after its top-level code ran, as ``corvel-sim run --set`` does; a name the module does not
    define raises SettingError, naming those it does. Scene values are set where the scene is
    loaded: ``Simulation.load(..., settings=...)``."""
    chosen = settings_of(settings)
    scene_paths = scene_settings(chosen)
    if scene_paths:
        raise SettingError(f"load_program sets the program's constants; "
                           f"{', '.join(scene_paths)} is a scene value: give it to "
                           "Simulation.load(..., settings=...)")
    return ProgramFile.read(path, entry).start(chosen)
