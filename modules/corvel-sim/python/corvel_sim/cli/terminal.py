"""The terminal a command writes to: standard output that survives its reader going away, and
a progress bar."""

from __future__ import annotations

import os
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from typing import IO, Any, cast


class TolerantStream:
    """Standard output that, once its reader has gone (``corvel-sim ... | head``), drops what
    follows instead of failing the run with a broken pipe."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._gone = False

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)

    def write(self, text: str) -> int:
        if not self._gone:
            try:
                self._stream.write(text)
            except BrokenPipeError:
                self._gone = True
        return len(text)

    def flush(self) -> None:
        if not self._gone:
            try:
                self._stream.flush()
            except BrokenPipeError:
                self._gone = True

    @property
    def gone(self) -> bool:
        return self._gone


def flush_stdout() -> None:
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        pass


@contextmanager
def tolerant_stdout() -> Iterator[TolerantStream]:
    original = sys.stdout
    stream = TolerantStream(original)
    sys.stdout = cast(IO[str], stream)
    try:
        yield stream
    finally:
        flush_stdout()
        sys.stdout = original
        if stream.gone:
            # Nothing more can reach the reader; Python's own flush at exit must not complain.
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, original.fileno())
            os.close(devnull)


class ProgressBar:
    """Trials done, on a terminal: one line redrawn in place. Nothing when not a terminal."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._shown = stream.isatty()
        self._drawn = False

    def show(self, done: int, total: int) -> None:
        if not self._shown:
            return
        width = 30
        filled = width * done // max(total, 1)
        self._stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} trials")
        self._stream.flush()
        self._drawn = True

    def close(self) -> None:
        if self._drawn:
            self._stream.write("\r\033[K")
            self._stream.flush()
