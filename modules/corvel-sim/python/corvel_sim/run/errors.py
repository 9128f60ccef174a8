"""The errors a robot program's run can end in, beyond its own exceptions."""

from __future__ import annotations


class ProgramError(ValueError):
    """A program file that cannot be run: missing, unreadable, or without its entry function;
    or a program that does what the simulator cannot run (starting a thread)."""


class ProgramWarning(UserWarning):
    """Something in a program that works in the simulator but not on the robot, or that the
    simulator answers differently from the robot."""


class ProgramStalled(RuntimeError):
    """The program kept the simulated clock from moving: it read its sensors or the clock, or
    commanded the motors, over and over without sleeping, or ran for a while without touching
    the simulation at all. Simulated time only passes in ``time.sleep``.

    ``real_time`` says that the clock on the wall found it (``stall_timeout`` real seconds
    without the simulated time moving), not a count: a verdict that depends on the machine.
    ``stuck`` says that the program did not come back from a call even when stopped by force.
    """

    def __init__(self, message: str, *, real_time: bool = False, stuck: bool = False) -> None:
        super().__init__(message)
        self.real_time = real_time
        self.stuck = stuck

    def __reduce__(self) -> tuple[object, ...]:
        return (_stalled, (str(self), self.real_time, self.stuck))


def _stalled(message: str, real_time: bool, stuck: bool) -> ProgramStalled:
    return ProgramStalled(message, real_time=real_time, stuck=stuck)


class ProgramIgnoredStop(RuntimeError):
    """The program caught the end of its run (with a bare ``except:`` or ``except
    BaseException:``) and went on, so it was stopped by force. Such a program cannot be
    stopped by Ctrl-C on the robot either: catch ``Exception`` instead."""


class RunInProgress(RuntimeError):
    """A run was started while another is in progress in this process. Runs replace the time
    module's clock functions for the whole process, so one runs at a time; run others one
    after another, or in separate processes (pytest -n, trials)."""
