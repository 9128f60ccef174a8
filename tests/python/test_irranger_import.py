"""Importing irranger, each scenario in a fresh interpreter."""

import json

from conftest import run_python_ok

MISSING_BASE = (
    'generic_type: type "ETSensor" referenced unknown base type '
    '"corvel::hal::analog::AnalogSensor"'
)


def test_import_before_the_base_is_registered_fails_with_the_missing_base_message():
    out = run_python_ok(
        """
        import sys
        try:
            import irranger
        except ImportError as error:
            print(str(error))
        print("irranger" in sys.modules)
        """
    )
    assert out.splitlines() == [MISSING_BASE, "False"]


def test_import_succeeds_after_the_base_and_after_a_failed_attempt():
    out = run_python_ok(
        """
        try:
            import irranger
        except ImportError:
            pass
        import tovana.hal
        import irranger
        print(irranger.ETSensor(1).raw() in range(1024))
        """
    )
    assert out.split() == ["True"]


def test_module_doc_and_attributes():
    out = run_python_ok(
        """
        import json, tovana.hal, irranger
        public = sorted(n for n in vars(irranger) if not n.startswith("__") or n == "__doc__")
        cls = irranger.ETSensor
        print(json.dumps({
            "doc": irranger.__doc__,
            "public": public,
            "qualname": f"{cls.__module__}.{cls.__qualname__}",
            "bases": [b.__module__ + "." + b.__qualname__ for b in cls.__bases__],
            "own": sorted(n for n in vars(cls) if not n.startswith("__") or n == "__init__"),
            "init_doc": cls.__init__.__doc__,
            "raw_doc": cls.raw.__doc__,
            "class_doc": cls.__doc__,
        }))
        """
    )
    assert json.loads(out) == {
        "doc": "Python bindings for corvel-irranger",
        "public": ["ETSensor", "__doc__"],
        "qualname": "irranger.ETSensor",
        "bases": ["tovana.hal.AnalogSensor"],
        "own": ["__init__", "_pybind11_conduit_v1_", "raw"],
        "init_doc": "__init__(self: irranger.ETSensor, port: int) -> None\n",
        "raw_doc": "raw(self: irranger.ETSensor) -> int\n",
        "class_doc": None,
    }


def test_import_creates_no_platform_and_registers_no_port():
    out = run_python_ok(
        """
        import tovana.hal, irranger
        from conftest import LocalFunctions
        import ctypes
        local = LocalFunctions(irranger.__file__, "PyInit_irranger")
        exists = local.function("_ZN6corvel3hal8platform12MockPlatform6existsEv", ctypes.c_bool)
        in_use = local.function("_ZN6corvel3hal6analog11isPortInUseEi", ctypes.c_bool, ctypes.c_int)
        print(exists(), [in_use(p) for p in range(6)])
        irranger.ETSensor(3)
        print(exists())
        """
    )
    assert out.splitlines() == ["False [False, False, False, False, False, False]", "True"]
