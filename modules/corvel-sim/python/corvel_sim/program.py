"""Robot programs in files: a Python file whose entry function takes the drivetrain."""

from __future__ import annotations

import importlib.util
import os
import sys
from pathlib import Path
from typing import cast

from corvel_sim.simulation import Program

#: The entry function a program file defines unless told otherwise.
DEFAULT_ENTRY = "main"


class ProgramError(ValueError):
    """A program file that cannot be run: missing, unreadable, or without its entry function."""


def load_program(path: str | os.PathLike[str], entry: str = DEFAULT_ENTRY) -> Program:
    """Imports the program file at ``path`` as a module of its own and returns its entry
    function. Its folder is on ``sys.path`` while it is imported, as for ``python FILE``.
    An error raised by the file's own top-level code reaches the caller unchanged."""
    file = Path(path)
    if not file.is_file():
        what = ("is a folder, not a program file" if file.is_dir()
                else "is not a regular file" if file.exists() else "does not exist")
        raise ProgramError(f"{file}: {what}")
    found = importlib.util.spec_from_file_location(f"corvel_program_{file.stem}", file)
    if found is None or found.loader is None:
        raise ProgramError(f"{file}: not a Python file")
    module = importlib.util.module_from_spec(found)
    folder = str(file.resolve().parent)
    sys.path.insert(0, folder)
    try:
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
    return cast(Program, function)
