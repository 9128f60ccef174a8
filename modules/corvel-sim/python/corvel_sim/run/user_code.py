"""Where the user's own code is: what is neither installed (the standard library,
site-packages) nor this package. Messages point there, and the run's clock reaches there."""

from __future__ import annotations

import os
import sys
import sysconfig
import traceback
import types
from functools import lru_cache
from pathlib import Path

# Our own files, as the interpreter names them in code objects and tracebacks: the whole
# package, whichever of its subpackages this module sits in.
PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep

# Folders of installed code: the standard library and site-packages.
_INSTALLED = tuple(sorted({str(Path(p).resolve()) for key, p in sysconfig.get_paths().items()
                           if key in ("stdlib", "platstdlib", "purelib", "platlib")}))


@lru_cache(maxsize=4096)
def is_user_file(filename: str) -> bool:
    """Whether code in `filename` is the user's own: a file that is neither this package's nor
    installed. "<string>" and the like are not files of anyone's."""
    if filename.startswith(PACKAGE) or filename.startswith("<"):
        return False
    return not str(Path(filename).resolve()).startswith(_INSTALLED)


def where(filename: str, line: int | None) -> str:
    return f"{filename}, line {line}"


def innermost(error: BaseException) -> str | None:
    """Where in the user's code `error` was raised: the innermost of its traceback's frames
    that is the user's, as "FILE, line N"."""
    frames = [frame for frame in traceback.extract_tb(error.__traceback__)
              if is_user_file(frame.filename)]
    return where(frames[-1].filename, frames[-1].lineno) if frames else None


def innermost_function(error: BaseException) -> str | None:
    """The function of the user's code that `error` was raised in, as "NAME() in FILE"."""
    frames = [frame for frame in traceback.extract_tb(error.__traceback__)
              if is_user_file(frame.filename)]
    return f"{frames[-1].name}() in {frames[-1].filename}" if frames else None


def caller() -> str | None:
    """Where in the user's code the current call comes from: the nearest frame of the
    stack that is the user's."""
    frame: types.FrameType | None = sys._getframe(1)
    while frame is not None:
        if is_user_file(frame.f_code.co_filename):
            return where(frame.f_code.co_filename, frame.f_lineno)
        frame = frame.f_back
    return None
