"""Run Python robot programs closed-loop in the corvel robot simulator.

A program is an ordinary function that takes the robot's drivetrain (a
``kinematics.IKinematics``), reads its sensors with ``irranger.ETSensor(port).raw()`` and
sleeps with ``time.sleep`` between rounds of its control loop::

    from corvel_sim import Simulation

    with Simulation.load("examples/scenes/line-track.json", seed=1) as sim:
        outcome = sim.run(program, seconds=30)   # on the simulated clock
        sim.save_svg("run.svg")

The pytest plugin gives each test a fresh simulation as the ``sim`` fixture.
"""

from corvel_sim._native import (
    DifferentialDrive,
    MecanumDrive,
    MotorDrive,
    ProgramStalled,
    SceneError,
    SimMotor,
    SimulationClosed,
)
from corvel_sim.program import DEFAULT_ENTRY, ProgramError, load_program
from corvel_sim.simulation import (
    DEFAULT_MAX_WHEEL_SPEED,
    Pose,
    Program,
    RunOutcome,
    Sample,
    Simulation,
)

__all__ = [
    "DEFAULT_ENTRY",
    "DEFAULT_MAX_WHEEL_SPEED",
    "DifferentialDrive",
    "MecanumDrive",
    "MotorDrive",
    "Pose",
    "Program",
    "ProgramError",
    "ProgramStalled",
    "RunOutcome",
    "Sample",
    "SceneError",
    "SimMotor",
    "Simulation",
    "SimulationClosed",
    "load_program",
]
