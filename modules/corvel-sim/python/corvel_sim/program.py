"""Robot programs in files: a Python file whose entry function takes the drivetrain."""

from __future__ import annotations

import ast
import importlib.util
import inspect
import os
import sys
import threading
import warnings
from collections.abc import Callable
from pathlib import Path
from typing import cast

import kinematics

from corvel_sim.errors import ProgramError, ProgramWarning
from corvel_sim.run_control import threads_refused

__all__ = ["DEFAULT_ENTRY", "Program", "ProgramError", "ProgramWarning", "check_entry",
           "load_program"]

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


def load_program(path: str | os.PathLike[str], entry: str = DEFAULT_ENTRY) -> Program:
    """Imports the program file at ``path`` as a module of its own and returns its entry
    function. Its folder is on ``sys.path`` while it is imported, as for ``python FILE``.
    An error raised by the file's own top-level code reaches the caller unchanged."""
    file = Path(path)
    if not file.is_file():
        what = ("is a folder, not a program file" if file.is_dir()
                else "is not a regular file" if file.exists() else "does not exist")
        raise ProgramError(f"{file}: {what}")
    try:
        source = file.read_bytes().decode("utf-8", errors="replace")
    except OSError as error:
        raise ProgramError(f"{file}: cannot read the program: {error.strerror}") from None
    if _imports_irranger_before_tovana(source):
        warnings.warn(ProgramWarning(
            f"{file} imports irranger before tovana.hal: that works in the simulator, which has "
            "imported tovana.hal already, but fails on the robot; import tovana.hal first"),
            stacklevel=2)
    found = importlib.util.spec_from_file_location(f"corvel_program_{file.stem}", file)
    if found is None or found.loader is None:
        raise ProgramError(f"{file}: not a Python file")
    module = importlib.util.module_from_spec(found)
    folder = str(file.resolve().parent)
    sys.path.insert(0, folder)
    try:
        with threads_refused(threading.get_ident()):
            found.loader.exec_module(module)
    finally:
        if folder in sys.path:
            sys.path.remove(folder)
    function = getattr(module, entry, None)
    if function is None:
        defined = sorted(name for name, value in vars(module).items()
                         if callable(value) and not name.startswith("_")
                         and getattr(value, "__module__", None) == module.__name__)
        hint = f"; it defines {', '.join(defined)}" if defined else ""
        raise ProgramError(f"{file}: no entry function {entry}(drive){hint}")
    if not callable(function):
        raise ProgramError(f"{file}: {entry} is not a function")
    check_entry(function, f"{file}: {entry}")
    return cast(Program, function)
