"""What a program starts from in every run, wherever it runs: so that a trial's result depends
on the scene, the program, the seed and the check alone.

Within :func:`fresh_program_state` the program's own modules (the user's files it imports, as
``user_code`` tells them) are imported afresh, and afterwards the process is given back as it
was: the same modules, the working folder, ``sys.path``, the environment and the signal
handlers. :func:`start_program` seeds Python's ``random`` (and NumPy's global generator, once
NumPy is imported) from the run's seed before the program's top-level code runs, as
``corvel-sim run --seed`` does, so that a printed replay command gives the trial's result.

What is not reset, and what a program must therefore not rely on: files it writes (a trial
that reads back what an earlier one wrote depends on the order of trials), the state of
installed libraries it changes, and anything drawn from the operating system (``os.urandom``,
``secrets``, ``uuid.uuid4``, the order of a set of strings, which follows the process's hash
seed).
"""

from __future__ import annotations

import os
import random
import signal
import sys
import threading
import types
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

from corvel_sim.program import Program, ProgramFile
from corvel_sim.virtual_time import is_user_module

__all__ = ["fresh_program_state", "seed_randomness", "start_program"]


def seed_randomness(seed: int) -> None:
    """Seeds Python's ``random`` with `seed`, and NumPy's global generator where NumPy is
    imported."""
    random.seed(seed)
    numpy: Any = sys.modules.get("numpy")
    if numpy is not None:
        numpy.random.seed(seed % 2**32)


def start_program(program: ProgramFile, seed: int) -> Program:
    """Starts `program` with its randomness seeded from `seed`: before its top-level code runs,
    and NumPy's again if that code imported it."""
    seed_randomness(seed)
    had_numpy = "numpy" in sys.modules
    function = program.start()
    if not had_numpy and "numpy" in sys.modules:
        seed_randomness(seed)
    return function


def _user_modules() -> dict[str, types.ModuleType]:
    return {name: module for name, module in list(sys.modules.items())
            if isinstance(module, types.ModuleType) and is_user_module(name, module)}


@contextmanager
def fresh_program_state() -> Iterator[None]:
    """Within the block the user's modules are imported afresh; after it, the process has the
    modules, working folder, ``sys.path``, environment, signal handlers and ``random`` state
    it had before."""
    before = _user_modules()
    for name in before:
        del sys.modules[name]
    folder = os.getcwd()
    path = list(sys.path)
    environment = dict(os.environ)
    random_state = random.getstate()
    numpy: Any = sys.modules.get("numpy")
    numpy_state = numpy.random.get_state() if numpy is not None else None
    on_main = threading.current_thread() is threading.main_thread()
    handlers = _signal_handlers() if on_main else {}
    try:
        yield
    finally:
        for name in _user_modules():
            sys.modules.pop(name, None)
        sys.modules.update(before)
        try:
            os.chdir(folder)
        except OSError:
            pass  # removed meanwhile: nowhere to go back to
        sys.path[:] = path
        if os.environ != environment:
            os.environ.clear()
            os.environ.update(environment)
        random.setstate(random_state)
        if numpy is not None and numpy_state is not None:
            numpy.random.set_state(numpy_state)
        for signum, handler in handlers.items():
            if signal.getsignal(signum) is not handler:
                signal.signal(signum, handler)


def _signal_handlers() -> dict[int, Any]:
    handlers: dict[int, Any] = {}
    for signum in signal.valid_signals():
        if signum in (signal.SIGKILL, signal.SIGSTOP):
            continue
        try:
            handler = signal.getsignal(signum)
        except (ValueError, OSError):
            continue
        if handler is not None:  # None: set outside Python, which cannot be put back from here
            handlers[signum] = handler
    return handlers
