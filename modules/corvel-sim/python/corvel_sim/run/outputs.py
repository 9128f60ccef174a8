"""Report files that never lose what was there: each is written into a new file beside its
target and renamed into place when complete, so a target holds either its previous content or a
whole new report, never a partial or empty one, whatever ends the process.

Where the file system allows it, the new file has no name until it is complete (Linux's
O_TMPFILE): a process killed mid-run leaves nothing behind. Elsewhere it is a hidden
``.NAME.XXXXXXXX.part`` beside the target, removed on every way out that Python sees.
"""

from __future__ import annotations

import errno
import os
import secrets
import stat
from collections.abc import Callable, Iterable
from pathlib import Path


class OutputError(OSError):
    """A report that cannot be written where it was asked for; the message says why."""


def same_file(a: str | os.PathLike[str], b: str | os.PathLike[str]) -> bool:
    """Whether two paths name one file: spelt differently, reached through a link, or hard
    links of one file."""
    try:
        if os.path.samefile(a, b):
            return True
    except OSError:
        pass
    return os.path.realpath(os.path.abspath(a)) == os.path.realpath(os.path.abspath(b))


def refuse_overwriting(outputs: Iterable[tuple[str, str]], inputs: Iterable[tuple[str, str]]
                       ) -> None:
    """Raises OutputError when an output (flag, path) is one of the inputs (what, path) or
    another output: nothing is written then."""
    outputs = list(outputs)
    inputs = list(inputs)
    for i, (flag, path) in enumerate(outputs):
        for what, source in inputs:
            if same_file(path, source):
                raise OutputError(f"{flag} {path} is the {what} ({source}): writing the report "
                                  "there would replace it; give the report a file of its own")
        for other_flag, other in outputs[i + 1:]:
            if same_file(path, other):
                raise OutputError(f"{flag} {path} and {other_flag} {other} are the same file; "
                                  "give each output its own")


class Staged:
    """A report being written: a new file beside its target that a writer opens at
    :attr:`path`, put in place by :meth:`commit` or dropped by :meth:`discard`."""

    def __init__(self, output: Output) -> None:
        self._output = output
        self._target = output.target
        self._fd: int | None = None
        self._name: Path | None = None
        try:
            # 0o666 less the umask, as the target itself would be created.
            self._fd = os.open(self._target.parent, os.O_TMPFILE | os.O_WRONLY, 0o666)
        except AttributeError:
            pass  # no O_TMPFILE on this system
        except OSError as error:
            if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                raise output.error(error) from None
        if self._fd is None:
            self._name = self._new_name(0o666)

    @property
    def path(self) -> str:
        """Where to write the report."""
        return f"/proc/self/fd/{self._fd}" if self._fd is not None else str(self._name)

    def _new_name(self, mode: int) -> Path:
        for _ in range(100):
            candidate = self._target.with_name(f".{self._target.name}.{secrets.token_hex(4)}.part")
            try:
                os.close(os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode))
            except FileExistsError:
                continue
            except OSError as error:
                raise self._output.error(error) from None
            return candidate
        raise OutputError(f"{self._output.path}: cannot write: no free temporary name beside it")

    def commit(self) -> None:
        """Puts the complete report in place, with the target's permissions if it existed."""
        try:
            if self._fd is not None:
                name = self._target.with_name(f".{self._target.name}.{secrets.token_hex(4)}.part")
                root = os.open("/", os.O_RDONLY)
                try:
                    # linkat with AT_SYMLINK_FOLLOW: gives the unnamed file a name.
                    os.link(self.path, name, src_dir_fd=root, follow_symlinks=True)
                finally:
                    os.close(root)
                self._name = name
                os.close(self._fd)
                self._fd = None
            assert self._name is not None
            if self._target.exists():
                os.chmod(self._name, stat.S_IMODE(os.stat(self._target).st_mode))
            os.replace(self._name, self._target)
            self._name = None
        except OSError as error:
            self.discard()
            raise self._output.error(error) from None

    def discard(self) -> None:
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None
        if self._name is not None:
            try:
                self._name.unlink()
            except OSError:
                pass
            self._name = None


class Output:
    """One report's target. :meth:`check` finds out before a run whether it can be written;
    :meth:`write` writes it whole, or leaves the target as it was.

    A relative path is taken from the working folder when the output is made, once: a program
    that changes the folder while it runs (``os.chdir``) does not move its reports, nor make
    them replace a file of the same name where it went."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        #: As given, for messages.
        self.path = Path(path)
        # Where it is, for everything else.
        self._where = Path(os.path.abspath(path)) if str(path) else self.path

    @property
    def target(self) -> Path:
        # Through a link, the file it points to is replaced, and the link stays.
        return Path(os.path.realpath(self._where))

    def error(self, error: OSError) -> OutputError:
        return OutputError(f"{self.path}: cannot write: {error.strerror}")

    @property
    def where(self) -> Path:
        """The path as it was when the output was made, absolute."""
        return self._where

    def is_stream(self) -> bool:
        """A device, pipe or socket (/dev/stdout on a terminal or into a pipe, a FIFO): written
        as it is, never replaced."""
        try:
            # Through the path itself: /dev/stdout's link into /proc names a pipe by no path.
            mode = os.stat(self._where).st_mode
        except OSError:
            return False
        return stat.S_ISCHR(mode) or stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)

    def is_standard_output(self) -> bool:
        """Whether the report goes where this process's standard output goes (/dev/stdout
        into a pipe or onto a terminal)."""
        try:
            mine, target = os.fstat(1), os.stat(self._where)
        except OSError:
            return False
        return (mine.st_dev, mine.st_ino) == (target.st_dev, target.st_ino)

    def is_open_file(self) -> bool:
        """Whether the path reaches a file through one of this process's open files
        (/dev/stdout, /dev/fd/N): a file that the process writes to otherwise, too."""
        path = str(self._where)
        return path in ("/dev/stdin", "/dev/stdout", "/dev/stderr") or path.startswith(
            ("/dev/fd/", "/proc/self/fd/", f"/proc/{os.getpid()}/fd/"))

    def check(self) -> None:
        """Raises OutputError when the report could not be written: a folder, a missing or
        read-only folder."""
        if str(self.path) == "":
            raise OutputError("the file name is empty")
        if self.is_stream():
            return
        if self.is_open_file():
            # Replacing it would cut off everything else written there, before and after.
            raise OutputError(f"{self.path} is the file {self.target} here, which this "
                              "command's own output goes to as well: give the report a file "
                              "of its own")
        if self.target.is_dir():
            raise OutputError(f"{self.path}: is a folder")
        self.stage().discard()

    def stage(self) -> Staged:
        return Staged(self)

    def write(self, text: str | Callable[[], str]) -> None:
        """Writes the report, `text` or what it returns."""
        content = text() if callable(text) else text
        if self.is_stream():
            try:
                with open(self._where, "w", encoding="utf-8", newline="") as stream:
                    stream.write(content)
            except BrokenPipeError:
                pass  # its reader has read what it wanted (`| head`): nothing is lost
            except OSError as error:
                raise self.error(error) from None
            return
        staged = self.stage()
        try:
            with open(staged.path, "w", encoding="utf-8", newline="") as file:
                file.write(content)
                file.flush()
                os.fsync(file.fileno())
        except OSError as error:
            staged.discard()
            raise self.error(error) from None
        except BaseException:
            staged.discard()
            raise
        staged.commit()


def write_text(path: str | os.PathLike[str], text: str) -> None:
    """Writes `text` to `path` whole, or not at all."""
    Output(path).write(text)


def save_report(path: str | os.PathLike[str], flag: str, inputs: Iterable[tuple[str, str]],
                report: Callable[[], str]) -> None:
    """Writes what `report` returns to `path` whole, or not at all; refused, before the report
    is made, when `path` is one of the `inputs` (what, path). `flag` names the caller in the
    message (save_html)."""
    refuse_overwriting([(flag, str(path))], inputs)
    write_text(path, report())
