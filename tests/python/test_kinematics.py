"""kinematics.IKinematics driven on concrete drives that another module binds."""

import gc
import weakref

import pytest

import tovana.hal
import kinematics
import kinematics_fixtures as fx
from tovana.hal import ChassisVelocity

IK = kinematics.IKinematics
CV = "tovana.hal.ChassisVelocity"


@pytest.fixture(autouse=True)
def no_drive_outlives_its_test():
    yield
    gc.collect()
    assert fx.live_drives() == 0


def test_module_doc_and_class_surface():
    assert kinematics.__doc__ == "Python bindings for corvel-kinematics"
    assert sorted(n for n in vars(kinematics) if not n.startswith("__")) == ["IKinematics"]
    assert IK.__module__ == "kinematics" and IK.__qualname__ == "IKinematics"
    assert IK.__doc__ is None
    assert [b.__name__ for b in IK.__bases__] == ["pybind11_object"]
    # Members in the order they are defined.
    assert [n for n in vars(IK) if not n.startswith("__")] == [
        "_pybind11_conduit_v1_", "wheel_count", "apply_command", "estimate_state", "hard_stop",
        "apply_power_command", "supports_lateral_motion", "motors"]
    assert not hasattr(fx.make_drive(2), "__dict__")


@pytest.mark.parametrize(
    "member, doc",
    [
        ("wheel_count", "wheel_count(self: kinematics.IKinematics) -> int\n"),
        ("apply_command", f"apply_command(self: kinematics.IKinematics, cmd: {CV}, dt: float)"
                          " -> tovana.hal.MotorCommands\n"),
        ("estimate_state", f"estimate_state(self: kinematics.IKinematics) -> {CV}\n"),
        ("hard_stop", "hard_stop(self: kinematics.IKinematics) -> None\n"),
        ("apply_power_command",
         f"apply_power_command(self: kinematics.IKinematics, direction: {CV}, power_percent: int)"
         " -> None\n\nCommand motors at raw open-loop power using kinematics for direction\n"),
        ("supports_lateral_motion",
         "supports_lateral_motion(self: kinematics.IKinematics) -> bool\n\n"
         "Query whether the drivetrain can strafe sideways (vy motion)\n"),
    ],
)
def test_member_signatures_and_docstrings(member, doc):
    assert getattr(IK, member).__doc__ == doc


def test_motors_is_a_documented_read_only_property():
    assert IK.motors.__doc__ == "List of motors managed by this kinematics model"
    assert IK.motors.fget.__doc__ == (
        "(arg0: kinematics.IKinematics) -> list[tovana.hal.IMotor]\n")
    drive = fx.RecordingDrive()
    with pytest.raises(AttributeError):
        drive.motors = []


def test_the_class_cannot_be_instantiated():
    with pytest.raises(TypeError) as error:
        IK()
    assert str(error.value) == "kinematics.IKinematics: No constructor defined!"


@pytest.mark.parametrize("wheels, lateral", [(2, False), (4, True)])
def test_calls_reach_the_most_derived_implementation(wheels, lateral):
    drive = fx.make_drive(wheels)
    assert isinstance(drive, IK)
    count = drive.wheel_count()
    assert type(count) is int and count == wheels
    assert drive.supports_lateral_motion() is lateral
    assert drive.hard_stop() is None
    assert drive.stops == 1


def test_apply_command_takes_the_value_by_reference_and_converts_dt():
    drive = fx.RecordingDrive()
    cmd = ChassisVelocity(vx=1.0, wz=0.25)
    result = drive.apply_command(cmd, 2)
    assert drive.last_command_address == fx.address_of(cmd)
    assert type(drive.last_dt) is float and drive.last_dt == 2.0
    assert isinstance(result, tovana.hal.MotorCommands)
    assert (result.wheel_speeds, result.saturated, result.scale) == ([0.75, 1.25], False, 1.0)
    assert drive.apply_command(cmd=cmd, dt=0.5) is not result
    assert drive.last_dt == 0.5
    assert drive.last_command_address == fx.address_of(cmd)


def test_estimate_state_returns_a_new_independent_value_each_call():
    drive = fx.RecordingDrive()
    drive.apply_command(ChassisVelocity(0.5, 0.0, 1.0), 0.1)
    first = drive.estimate_state()
    second = drive.estimate_state()
    assert first is not second and first == second == ChassisVelocity(0.5, 0.0, 1.0)
    first.vx = 9.0
    assert drive.estimate_state() == ChassisVelocity(0.5, 0.0, 1.0)


class Index:
    def __index__(self):
        return 42


class Percent(float):
    pass


@pytest.mark.parametrize("power", [-100, 0, 100, 2**31 - 1, -(2**31), True])
def test_apply_power_command_passes_the_percentage_unchanged(power):
    drive = fx.RecordingDrive()
    direction = ChassisVelocity(vy=1.0)
    assert drive.apply_power_command(direction=direction, power_percent=power) is None
    assert drive.last_power == power
    assert drive.last_direction_address == fx.address_of(direction)


def test_apply_power_command_accepts_an_index_object():
    drive = fx.RecordingDrive()
    drive.apply_power_command(ChassisVelocity(), Index())
    assert drive.last_power == 42


def _incompatible(member: str, signature: str) -> str:
    return (f"{member}(): incompatible function arguments. The following argument types are "
            f"supported:\n    1. {signature}\n\nInvoked with: ")


POWER_SIGNATURE = (f"(self: kinematics.IKinematics, direction: {CV}, power_percent: int)"
                   " -> None")
COMMAND_SIGNATURE = (f"(self: kinematics.IKinematics, cmd: {CV}, dt: float)"
                     " -> tovana.hal.MotorCommands")


@pytest.mark.parametrize(
    "call, member, signature, invoked_tail",
    [
        (lambda d: d.apply_power_command(ChassisVelocity(), 50.0), "apply_power_command",
         POWER_SIGNATURE, ", 50.0"),
        (lambda d: d.apply_power_command(ChassisVelocity(), Percent(50)), "apply_power_command",
         POWER_SIGNATURE, ", 50.0"),
        (lambda d: d.apply_power_command(ChassisVelocity(), 2**31), "apply_power_command",
         POWER_SIGNATURE, ", 2147483648"),
        (lambda d: d.apply_power_command(None, 10), "apply_power_command",
         POWER_SIGNATURE, ", None, 10"),
        (lambda d: d.apply_command(None, 0.1), "apply_command", COMMAND_SIGNATURE,
         ", None, 0.1"),
        (lambda d: d.apply_command(ChassisVelocity(), "0.1"), "apply_command",
         COMMAND_SIGNATURE, ", '0.1'"),
        (lambda d: IK.wheel_count(object()), "wheel_count",
         "(self: kinematics.IKinematics) -> int", ""),
    ],
)
def test_arguments_that_do_not_convert_raise_the_overload_type_error(call, member, signature,
                                                                     invoked_tail):
    drive = fx.RecordingDrive()
    with pytest.raises(TypeError) as error:
        call(drive)
    message = str(error.value)
    assert message.startswith(_incompatible(member, signature)), message
    assert message.endswith(invoked_tail), message


@pytest.mark.parametrize(
    "kinds, expected",
    [
        ([], []),
        (["none"], [None]),
        (["tagged", "hidden", "none"], ["TaggedMotor", "IMotor", None]),
    ],
)
def test_motors_come_back_as_their_registered_dynamic_type(kinds, expected):
    drive = fx.RecordingDrive(motors=kinds)
    motors = drive.motors
    assert type(motors) is list
    assert [None if m is None else type(m).__name__ for m in motors] == expected
    if "tagged" in kinds:
        assert type(motors[0]) is fx.TaggedMotor and motors[0].tag == "owned"
        assert isinstance(motors[1], tovana.hal.IMotor)


def test_reading_motors_twice_gives_new_lists_of_the_same_live_objects():
    drive = fx.RecordingDrive(motors=["tagged", "hidden"])
    first = drive.motors
    second = drive.motors
    assert first is not second
    assert len(first) == len(second) == 2
    assert first[0] is second[0] and first[1] is second[1]
    # Once the wrappers are gone a new read makes new ones; the motors, owned by the drive,
    # are still there.
    del first, second
    gc.collect()
    third = drive.motors
    assert third[0].tag == "owned"
    assert isinstance(third[1], tovana.hal.IMotor)


def test_a_motor_from_motors_keeps_its_drive_alive():
    drive = fx.RecordingDrive(motors=["hidden"])
    drive_ref = weakref.ref(drive)
    motor = drive.motors[0]
    del drive
    gc.collect()
    assert drive_ref() is not None and fx.live_drives() == 1
    del motor
    gc.collect()
    assert drive_ref() is None and fx.live_drives() == 0


def test_a_motor_that_already_existed_gains_no_link_to_the_drive():
    motor = fx.TaggedMotor("mine")
    drive = fx.RecordingDrive()
    drive.attach(motor)
    assert drive.motors[0] is motor
    del drive
    gc.collect()
    assert fx.live_drives() == 0
    assert motor.tag == "mine"


@pytest.mark.parametrize(
    "kind, exception, message",
    [
        ("invalid_argument", ValueError, "invalid_argument from the drive"),
        ("domain_error", ValueError, "domain_error from the drive"),
        ("length_error", ValueError, "length_error from the drive"),
        ("range_error", ValueError, "range_error from the drive"),
        ("out_of_range", IndexError, "out_of_range from the drive"),
        ("overflow_error", OverflowError, "overflow_error from the drive"),
        ("bad_alloc", MemoryError, "std::bad_alloc"),
        ("runtime_error", RuntimeError, "runtime_error from the drive"),
        ("logic_error", RuntimeError, "logic_error from the drive"),
        ("system_error", RuntimeError, "system_error from the drive: Input/output error"),
        ("unknown", RuntimeError, "Caught an unknown exception!"),
    ],
)
def test_exceptions_from_an_implementation_are_translated(kind, exception, message):
    drive = fx.FailingDrive(kind)
    calls = [
        drive.wheel_count,
        lambda: drive.apply_command(ChassisVelocity(), 0.1),
        drive.estimate_state,
        drive.hard_stop,
        lambda: drive.apply_power_command(ChassisVelocity(), 5),
        drive.supports_lateral_motion,
        lambda: drive.motors,
    ]
    for call in calls:
        with pytest.raises(exception) as error:
            call()
        assert type(error.value) is exception
        assert str(error.value) == message
