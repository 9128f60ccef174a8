"""A private file that sends a browser on to the live page, so that ``--open`` never puts the
page's address on a command line: a browser started with an address shows it to every user of
the machine (``ps``), and its token is all it takes to drive the robot. The address goes into a
file only its owner can read, in a folder only its owner can enter; the browser is given the
file's own address, which tells nothing, as notebook servers do."""

from __future__ import annotations

import html
import os
import shutil
import tempfile
import threading
from pathlib import Path

_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="refresh" content="0;url={url}">
<title>corvel-sim live page</title>
</head>
<body>
<p>Opening <a href="{url}">the live page</a>...</p>
</body>
</html>
"""


class RedirectFile:
    """A file (mode 0600, in a new folder of mode 0700) whose page sends the browser to
    `url`, until :meth:`remove`."""

    def __init__(self, url: str) -> None:
        self._lock = threading.Lock()
        self.folder = Path(tempfile.mkdtemp(prefix="corvel-sim-"))  # 0700
        self.path = self.folder / "live.html"
        descriptor = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW,
                             0o600)
        with open(descriptor, "w", encoding="utf-8") as file:
            file.write(_PAGE.format(url=html.escape(url)))

    @property
    def uri(self) -> str:
        """The file's own address, for the browser."""
        return self.path.as_uri()

    def remove(self) -> None:
        """Removes the file and its folder; again, it does nothing. Safe from any thread."""
        with self._lock:
            shutil.rmtree(self.folder, ignore_errors=True)
