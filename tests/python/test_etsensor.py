"""The ETSensor surface: construction, conversions, reading, the base class across modules and
the life of the port registration."""

import ctypes
import gc

import pytest

import tovana.hal
import irranger
from conftest import LocalFunctions

INCOMPATIBLE_CONSTRUCTOR = (
    "__init__(): incompatible constructor arguments. The following argument types are "
    "supported:\n    1. irranger.ETSensor(port: int)\n\nInvoked with: "
)


@pytest.fixture(scope="module")
def port_in_use():
    """Whether irranger's own port registry marks a port as in use."""
    local = LocalFunctions(irranger.__file__, "PyInit_irranger")
    return local.function("_ZN6corvel3hal6analog11isPortInUseEi", ctypes.c_bool, ctypes.c_int)


@pytest.fixture(autouse=True)
def collect_dropped_sensors():
    yield
    gc.collect()


@pytest.mark.parametrize("port", [0, 5, True])
def test_valid_ports_construct(port):
    assert isinstance(irranger.ETSensor(port), irranger.ETSensor)


@pytest.mark.parametrize("port", [6, -1, 2**31 - 1, -(2**31)])
def test_ports_outside_0_to_5_raise_index_error(port, port_in_use):
    with pytest.raises(IndexError) as error:
        irranger.ETSensor(port)
    assert str(error.value) == "Port number out of range"
    assert not any(port_in_use(p) for p in range(6))


def test_port_by_keyword(port_in_use):
    sensor = irranger.ETSensor(port=4)
    assert port_in_use(4)
    del sensor


@pytest.mark.parametrize(
    "args, kwargs, shown",
    [
        ((), {}, ""),
        ((3.0,), {}, "3.0"),
        (("3",), {}, "'3'"),
        ((2**40,), {}, "1099511627776"),
        ((None,), {}, "None"),
        ((), {"prt": 3}, "kwargs: prt=3"),
    ],
)
def test_unconvertible_arguments_raise_type_error_and_claim_nothing(args, kwargs, shown,
                                                                      port_in_use):
    with pytest.raises(TypeError) as error:
        irranger.ETSensor(*args, **kwargs)
    assert str(error.value) == INCOMPATIBLE_CONSTRUCTOR + shown
    assert not any(port_in_use(p) for p in range(6))


def test_raw_returns_an_int_close_to_the_stored_value():
    sensor = irranger.ETSensor(2)
    readings = {sensor.raw() for _ in range(200)}
    assert all(type(value) is int for value in readings)
    # Every port stores 512 at start; the noise moves a reading by less than one count.
    assert readings <= {511, 512}


def test_raw_on_something_else_raises_type_error():
    with pytest.raises(TypeError) as error:
        irranger.ETSensor.raw(object())
    assert str(error.value).startswith(
        "raw(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (self: irranger.ETSensor) -> int\n\nInvoked with: <object object at "
    )


def test_sensor_is_the_registered_analog_sensor_and_crosses_modules():
    import corvel_test_fixtures as fixtures

    sensor = irranger.ETSensor(1)
    assert isinstance(sensor, tovana.hal.AnalogSensor)
    # Another module's functions take it as an AnalogSensor and reach irranger's read().
    assert fixtures.read_by_reference(sensor) in (511, 512)
    assert fixtures.read_by_pointer(sensor) in (511, 512)


def test_python_subclass_reads_through_the_base():
    class Ranger(irranger.ETSensor):
        pass

    assert Ranger(3).raw() in (511, 512)


def test_two_sensors_on_one_port_both_construct_and_either_frees_it(port_in_use):
    first = irranger.ETSensor(3)
    second = irranger.ETSensor(3)
    assert port_in_use(3)
    assert second.raw() in (511, 512)
    del first
    # The registry does not count users: the first release frees the port.
    assert not port_in_use(3)
    del second


def test_dropping_the_last_reference_frees_the_port_at_once(port_in_use):
    sensor = irranger.ETSensor(5)
    alias = sensor
    del sensor
    assert port_in_use(5)
    del alias
    assert not port_in_use(5)


def test_a_second_sensor_on_a_port_prints_nothing(capfd):
    # The warning goes to the log front-end, which stays off: nothing reaches either stream.
    first = irranger.ETSensor(0)
    second = irranger.ETSensor(0)
    del first, second
    assert capfd.readouterr() == ("", "")
