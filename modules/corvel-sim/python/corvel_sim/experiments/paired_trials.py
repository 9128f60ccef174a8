"""A paired comparison: two programs, or one program with two sets of settings, run on the same
seeds, so that each seed's imperfections (where the robot is put down, how its wheels slip) are
the same for both and only the programs differ.

Both sides' trials are tasks on the same executor, as trials are: a Dask cluster runs both.
"""

from __future__ import annotations

import concurrent.futures
import os
from collections.abc import Iterable, Mapping
from pathlib import Path

from corvel_sim.experiments.compare_report import ComparisonReport
from corvel_sim.run.errors import ProgramError
from corvel_sim.run.program import DEFAULT_ENTRY, Program
from corvel_sim.run.run_control import Terminated
from corvel_sim.experiments.seeded_trials import (
    DEFAULT_TRIAL_SECONDS,
    Progress,
    check_options,
    chosen_seeds,
    prepare_batch,
    run_batches,
)
from corvel_sim.run.settings import SettingError, settings_of
from corvel_sim.run.simulation import DEFAULT_STALL_TIMEOUT
from corvel_sim.experiments.trial_run import Check

__all__ = ["ComparisonReport", "compare"]


def compare(scene: str | os.PathLike[str], a: str | os.PathLike[str] | Program,
            b: str | os.PathLike[str] | Program | None = None, *, runs: int | None = None,
            seeds: Iterable[int] | None = None, first_seed: int = 0,
            a_settings: Mapping[str, object] | None = None,
            b_settings: Mapping[str, object] | None = None,
            settings: Mapping[str, object] | None = None, check: Check | str | None = None,
            executor: concurrent.futures.Executor | None = None, jobs: int | None = None,
            seconds: float = DEFAULT_TRIAL_SECONDS, entry: str = DEFAULT_ENTRY,
            stall_timeout: float = DEFAULT_STALL_TIMEOUT,
            max_wheel_speed: float | None = None,
            progress: Progress | None = None) -> ComparisonReport:
    """Runs program `a` and program `b` on `scene` with the same seeds and compares them seed by
    seed.

    Without `b`, `a` is compared with itself under other settings. Each side runs with
    `settings` (for both) and its own `a_settings` or `b_settings`; a name may be given once
    per side. The seeds, `check`, `executor`, `jobs`, `seconds`, `entry` and `stall_timeout`
    are as for :func:`trials`; both sides' trials go to the same executor. Every mistake (a
    program that does not load, a setting a program does not define, nothing that differs
    between the sides) is refused before any trial runs. Ctrl-C (and SIGTERM or SIGHUP where
    the caller raises them) stops the trials and hands the comparison of what finished,
    marked partial, up in the exception's ``report`` attribute.
    """
    chosen = chosen_seeds(runs, seeds, first_seed)
    check_options(jobs, seconds, stall_timeout)
    shared = settings_of(settings)
    own = {"A": settings_of(a_settings), "B": settings_of(b_settings)}
    for side, given in own.items():
        twice = [name for name in given if name in shared]
        if twice:
            raise SettingError(f"{twice[0]} is set for both sides and for {side} alone: give "
                               "it once, for both or for each side")
    programs = {"A": a, "B": a if b is None else b}
    if _same(programs["A"], programs["B"]) and own["A"] == own["B"]:
        what = ("the same program" if b is not None else
                "one program (no program B given)")
        raise ValueError(f"nothing to compare: A and B are {what} with the same settings; "
                         "give another program as B, or set something different for each "
                         "side (a_settings, b_settings; --set-a, --set-b)")
    sides = []
    for side in ("A", "B"):
        try:
            sides.append(prepare_batch(scene, programs[side], entry=entry, seconds=seconds,
                                      check=check, stall_timeout=stall_timeout,
                                      max_wheel_speed=max_wheel_speed,
                                      settings={**shared, **own[side]}, executor=executor,
                                      requested=len(chosen)))
        except (ProgramError, SettingError) as error:
            # The same message, naming the side it belongs to.
            raise type(error)(f"program {side}: {error}") from None
        except SyntaxError as error:
            raise ProgramError(f"program {side}: {error.filename}, line {error.lineno}: "
                               f"{error.msg}") from None
        except ImportError as error:
            raise ProgramError(f"program {side}: {programs[side]} does not load: "
                               f"{type(error).__name__}: {error}") from None
    report = ComparisonReport(sides[0][1], sides[1][1], shared, own["A"], own["B"])
    try:
        run_batches(sides, chosen, executor=executor, jobs=jobs, progress=progress,
                    handed_up=report)
    except (KeyboardInterrupt, Terminated) as interrupt:
        interrupt.report = report  # type: ignore[union-attr]
        raise
    return report


def _same(a: str | os.PathLike[str] | Program, b: str | os.PathLike[str] | Program) -> bool:
    """Whether two programs are the same: one function, or one file by any path or link."""
    if callable(a) or callable(b):
        return a is b
    try:
        return Path(a).resolve() == Path(b).resolve()
    except OSError:
        return False
