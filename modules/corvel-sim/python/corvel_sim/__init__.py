"""Run Python robot programs closed-loop in the corvel robot simulator.

A program is an ordinary function that takes the robot's drivetrain (a
``kinematics.IKinematics``), reads its sensors with ``irranger.ETSensor(port).raw()`` and
sleeps with ``time.sleep`` between rounds of its control loop::

    from corvel_sim import Simulation

    with Simulation.load("examples/scenes/line-track.json", seed=1) as sim:
        outcome = sim.run(program, seconds=30)   # on the simulated clock
        sim.save_svg("run.svg")

The pytest plugin gives each test a fresh simulation as the ``sim`` fixture.

The names below load the native part (and with it tovana.hal, kinematics and irranger) when
first used, not on import: pytest imports the plugin in every run of an environment that has
this package, and that must not load extension modules.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from corvel_sim._native import (
        DifferentialDrive as DifferentialDrive,
        MecanumDrive as MecanumDrive,
        MotorDrive as MotorDrive,
        SceneError as SceneError,
        SimMotor as SimMotor,
        SimulationClosed as SimulationClosed,
    )
    from corvel_sim.experiments.compare_report import ComparisonReport as ComparisonReport
    from corvel_sim.run.errors import (
        ProgramError as ProgramError,
        ProgramIgnoredStop as ProgramIgnoredStop,
        ProgramStalled as ProgramStalled,
        ProgramWarning as ProgramWarning,
        RunInProgress as RunInProgress,
    )
    from corvel_sim.experiments.paired_trials import compare as compare
    from corvel_sim.run.program import (
        DEFAULT_ENTRY as DEFAULT_ENTRY,
        Program as Program,
        load_program as load_program,
    )
    from corvel_sim.experiments.seeded_trials import (
        InlineExecutor as InlineExecutor,
        Trial as Trial,
        TrialsReport as TrialsReport,
        trials as trials,
    )
    from corvel_sim.experiments.seeded_sweep import sweep as sweep
    from corvel_sim.run.settings import SettingError as SettingError
    from corvel_sim.experiments.sweep_report import SweepReport as SweepReport, SweepRow as SweepRow
    from corvel_sim.run.simulation import (
        DEFAULT_MAX_WHEEL_SPEED as DEFAULT_MAX_WHEEL_SPEED,
        GoalOutcome as GoalOutcome,
        MAX_RUN_SECONDS as MAX_RUN_SECONDS,
        Pose as Pose,
        RunOutcome as RunOutcome,
        Sample as Sample,
        Simulation as Simulation,
    )

_WHERE = {
    "DifferentialDrive": "_native",
    "MecanumDrive": "_native",
    "MotorDrive": "_native",
    "SceneError": "_native",
    "SimMotor": "_native",
    "SimulationClosed": "_native",
    "ProgramError": "run.errors",
    "ProgramIgnoredStop": "run.errors",
    "ProgramStalled": "run.errors",
    "ProgramWarning": "run.errors",
    "RunInProgress": "run.errors",
    "DEFAULT_ENTRY": "run.program",
    "Program": "run.program",
    "load_program": "run.program",
    "DEFAULT_MAX_WHEEL_SPEED": "run.simulation",
    "GoalOutcome": "run.simulation",
    "MAX_RUN_SECONDS": "run.simulation",
    "Pose": "run.simulation",
    "RunOutcome": "run.simulation",
    "Sample": "run.simulation",
    "Simulation": "run.simulation",
    "SettingError": "run.settings",
    "InlineExecutor": "experiments.seeded_trials",
    "Trial": "experiments.seeded_trials",
    "TrialsReport": "experiments.seeded_trials",
    "trials": "experiments.seeded_trials",
    "ComparisonReport": "experiments.compare_report",
    "compare": "experiments.paired_trials",
    "sweep": "experiments.seeded_sweep",
    "SweepReport": "experiments.sweep_report",
    "SweepRow": "experiments.sweep_report",
}

__all__ = sorted(_WHERE)


def __getattr__(name: str) -> Any:
    module = _WHERE.get(name)
    if module is None:
        raise AttributeError(f"module 'corvel_sim' has no attribute {name!r}")
    value = getattr(importlib.import_module(f"corvel_sim.{module}"), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_WHERE))
