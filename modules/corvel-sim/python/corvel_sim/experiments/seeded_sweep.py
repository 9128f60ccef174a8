"""Sweeps: a program's trials over a grid of settings, to learn which value works best.

Each combination of the varied values is one batch of trials, with the sweep's own settings and
the combination's values set, and every combination runs the same seeds, so that two
combinations differ by their values alone. Every trial of every combination is one task on the
executor (a Dask cluster runs a whole grid at once); a worker loads each combination's scene
and program once, and a combination's trials are the ones ``trials`` runs with its settings.
"""

from __future__ import annotations

import concurrent.futures
import os
from collections.abc import Iterable, Mapping, Sequence

import corvel_sim._native as _native
from corvel_sim.run.program import DEFAULT_ENTRY, Program
from corvel_sim.experiments.seeded_trials import (
    Progress,
    chosen_seeds,
    check_options,
    prepare_batch,
    run_batches,
)
from corvel_sim.run.settings import SettingError, settings_of
from corvel_sim.run.simulation import DEFAULT_STALL_TIMEOUT
from corvel_sim.experiments.sweep_grid import Grid, vary_of
from corvel_sim.experiments.sweep_report import SweepReport
from corvel_sim.experiments.trial_run import Check
from corvel_sim.experiments.trials_report import DEFAULT_TRIAL_SECONDS

__all__ = ["sweep"]


def sweep(scene: str | os.PathLike[str], program: str | os.PathLike[str] | Program,
          vary: Mapping[str, Sequence[object] | str], *, runs: int | None = None,
          seeds: Iterable[int] | None = None, first_seed: int = 0, check: Check | str | None = None,
          executor: concurrent.futures.Executor | None = None, jobs: int | None = None,
          seconds: float = DEFAULT_TRIAL_SECONDS, entry: str = DEFAULT_ENTRY,
          stall_timeout: float = DEFAULT_STALL_TIMEOUT, max_wheel_speed: float | None = None,
          settings: Mapping[str, object] | None = None,
          progress: Progress | None = None) -> SweepReport:
    """Runs `program`'s trials on `scene` for every combination of the `vary` values, each
    combination on the same seeds, and reports each combination's success rate.

    `vary` maps a program's constant or a scene's dotted path (as `settings` names them) to
    its values: ``{"SPEED": [0.2, 0.3, 0.4]}``, or the command line's text of them,
    ``{"SPEED": "0.2:0.6:0.1"}``; several names make a grid (the first changing slowest). The
    rest is as for :func:`trials`: `settings` hold for every combination and may not name a
    varied name. Every mistake (in a name, a value, the scene or the program, for any
    combination) is refused before any trial runs. Ctrl-C (and SIGTERM or SIGHUP where the
    caller raises them) stops the sweep and hands the report of what finished, marked partial,
    up in the exception's ``report`` attribute.
    """
    chosen = chosen_seeds(runs, seeds, first_seed)
    check_options(jobs, seconds, stall_timeout)
    base = settings_of(settings)
    grid = Grid.of(vary_of(vary), base)
    batches = []
    for combination in grid.combinations():
        try:
            batches.append(prepare_batch(
                scene, program, entry=entry, seconds=seconds, check=check,
                stall_timeout=stall_timeout, max_wheel_speed=max_wheel_speed,
                settings={**base, **combination}, executor=executor, requested=len(chosen)))
        except SettingError as error:
            # As a scene value set from outside, a varied one the scene refuses is a
            # SceneError too.
            raise type(error)(_as_varied(str(error), combination)) from None
    first = batches[0][1]
    report = SweepReport(first.scene, first.program, entry, seconds, grid.names,
                         [combination for combination in grid.combinations()],
                         [batch for _, batch in batches], seeds=chosen, settings=dict(base),
                         check=first.check, goal=first.goal)
    run_batches(batches, chosen, executor=executor, jobs=jobs, progress=progress,
                handed_up=report)
    return report


def _as_varied(message: str, combination: Mapping[str, object]) -> str:
    """A setting's message about a varied name, as the sweep's option names it, on each of
    its lines."""
    lines = message.splitlines()
    for index, line in enumerate(lines):
        for name in combination:
            if line.startswith((f"--set {name}:", f"--set {name}=")):
                lines[index] = "--vary" + line.removeprefix("--set")
    return "\n".join(lines)
