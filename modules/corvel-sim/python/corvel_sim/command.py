"""The corvel-sim command as the shell starts it: first in a process whose string hashes are the
same in every run (``PYTHONHASHSEED``), so that a program that iterates over a set of strings
does so in the same order in every run, trial and replay; then the command itself (``cli``).

Only the standard library is imported before that choice, so that starting again costs an
interpreter's start and no more.
"""

from __future__ import annotations

import os
import sys

#: The hash seed of every corvel-sim process.
HASH_SEED = "0"


def main() -> int:
    if os.environ.get("PYTHONHASHSEED") != HASH_SEED and sys.executable:
        environment = dict(os.environ, PYTHONHASHSEED=HASH_SEED)
        os.execve(sys.executable, [sys.executable, "-m", "corvel_sim", *sys.argv[1:]],
                  environment)
    from corvel_sim.cli.main import main as command

    return command(last=True)
