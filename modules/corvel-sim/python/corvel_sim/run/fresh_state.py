"""What a program starts from in every run, wherever it runs: so that a trial's result depends
on the scene, the program, the seed and the check alone.

Within :func:`fresh_program_state` the program's own modules (the user's files it imports, as
``user_code`` tells them) are imported afresh, and afterwards the process is given back as it
was: the same modules, the working folder, ``sys.path``, the environment and the signal
handlers. Within :func:`seeded_randomness` the program's thread draws from a ``random`` of its
own, seeded from the run's seed, as ``corvel-sim run --seed`` does, so that a printed replay
command gives the trial's result; other threads (a Dask worker's own) draw from theirs, which
would otherwise take numbers out of the program's sequence. :func:`start_program` seeds NumPy's
global generator too, where the program imports NumPy.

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
from collections.abc import Callable, Iterator, Mapping
from contextlib import contextmanager
from typing import Any

from corvel_sim.run.program import Program, ProgramFile
from corvel_sim.run.run_control import DEFAULT_STALL_TIMEOUT, signal_handlers
from corvel_sim.run.virtual_time import is_user_module, swap_names

__all__ = ["fresh_program_state", "seeded_randomness", "start_program"]

# The random module's functions: methods of its one hidden generator.
_RANDOM_FUNCTIONS = tuple(name for name in random.__all__
                          if getattr(getattr(random, name), "__self__", None)
                          is getattr(random, "_inst"))


def _seed_numpy(seed: int) -> None:
    numpy: Any = sys.modules.get("numpy")
    if numpy is not None:
        numpy.random.seed(seed % 2**32)


# The generator each thread draws from within seeded_randomness, by thread.
_drawing: dict[int, random.Random] = {}


@contextmanager
def seeded_randomness(own: random.Random, numpy_seed: int | None = None,
                      extra_namespaces: tuple[dict[str, Any], ...] = ()) -> Iterator[None]:
    """Within the block, this thread's calls of the random module's functions draw from `own`
    (also where the user's modules or `extra_namespaces` imported them by name, ``from random
    import random``); other threads' from the module's own. NumPy's global generator is seeded
    with `numpy_seed`, where given and NumPy is imported. Within such a block already, nothing
    changes: the outer block's generator goes on."""
    thread = threading.get_ident()
    if thread in _drawing:
        yield
        return
    originals = {name: getattr(random, name) for name in _RANDOM_FUNCTIONS}

    def dispatching(name: str) -> Any:
        mine, theirs = getattr(own, name), originals[name]

        def function(*args: Any, **kwargs: Any) -> Any:
            return (mine if threading.get_ident() == thread else theirs)(*args, **kwargs)

        function.__name__ = function.__qualname__ = name
        function.__doc__ = theirs.__doc__
        return function

    replacements = {name: dispatching(name) for name in originals}
    for name, function in replacements.items():
        setattr(random, name, function)
    swap_names(originals, replacements, extra_namespaces)
    _drawing[thread] = own
    if numpy_seed is not None:
        _seed_numpy(numpy_seed)
    try:
        yield
    finally:
        del _drawing[thread]
        for name, function in originals.items():
            setattr(random, name, function)
        swap_names(replacements, originals, extra_namespaces)


def start_program(program: ProgramFile, seed: int,
                  constants: Mapping[str, object] | None = None,
                  stall_timeout: float = DEFAULT_STALL_TIMEOUT,
                  on_stuck: Callable[[str], None] | None = None) -> Program:
    """Starts `program` (within :func:`seeded_randomness`) with its `constants` set, seeding
    NumPy's global generator again if its top-level code imported NumPy. Its top-level code is
    guarded as :meth:`ProgramFile.start` says."""
    had_numpy = "numpy" in sys.modules
    function = program.start(constants, stall_timeout, on_stuck)
    if not had_numpy:
        _seed_numpy(seed)
    return function


def _user_modules() -> dict[str, types.ModuleType]:
    return {name: module for name, module in list(sys.modules.items())
            if isinstance(module, types.ModuleType) and is_user_module(name, module)}


@contextmanager
def fresh_program_state() -> Iterator[None]:
    """Within the block the user's modules are imported afresh; after it, the process has the
    modules, working folder, ``sys.path``, environment, signal handlers and NumPy's global
    generator's state it had before."""
    before = _user_modules()
    for name in before:
        del sys.modules[name]
    folder = os.getcwd()
    path = list(sys.path)
    environment = dict(os.environ)
    numpy: Any = sys.modules.get("numpy")
    numpy_state = numpy.random.get_state() if numpy is not None else None
    on_main = threading.current_thread() is threading.main_thread()
    handlers = signal_handlers() if on_main else {}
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
        if numpy is not None and numpy_state is not None:
            numpy.random.set_state(numpy_state)
        for signum, handler in handlers.items():
            if signal.getsignal(signum) is not handler:
                signal.signal(signum, handler)
