"""Importing corvel_sim, each scenario in a fresh interpreter: it finds irranger's platform or
says why not."""

import pytest

from conftest import run_python, run_python_ok

REINSTALL = "install irranger and corvel_sim from one build of corvel-python"


def test_using_corvel_sim_brings_irranger_and_attaches_nothing():
    out = run_python_ok(
        """
        import sys, ctypes
        import corvel_sim
        print(sorted(m for m in ("tovana.hal", "irranger", "kinematics") if m in sys.modules))
        from corvel_sim import Simulation
        from conftest import LocalFunctions
        import irranger
        local = LocalFunctions(irranger.__file__, "PyInit_irranger")
        exists = local.function("_ZN6corvel3hal8platform12MockPlatform6existsEv", ctypes.c_bool)
        print(sorted(m for m in ("tovana.hal", "irranger", "kinematics") if m in sys.modules))
        print(exists())
        print(irranger.ETSensor(0).raw() in (511, 512))
        """
    )
    # The package alone loads nothing native (pytest imports its plugin in every run); its
    # first use brings the rest.
    assert out.splitlines() == ["[]", "['irranger', 'kinematics', 'tovana.hal']", "False",
                                "True"]


def test_without_irranger_the_import_error_says_why():
    result = run_python(
        """
        import sys
        class NoIrranger:
            def find_spec(self, name, path=None, target=None):
                if name == "irranger":
                    raise ImportError("irranger is not installed here")
        sys.meta_path.insert(0, NoIrranger())
        from corvel_sim import Simulation
        """
    )
    assert result.returncode != 0
    assert ("ImportError: corvel_sim drives the platform behind irranger's sensor reads, but "
            "irranger cannot be imported: ImportError: irranger is not installed here"
            in result.stderr)


@pytest.mark.parametrize("version, build, message", [
    (99, None, "corvel_sim speaks version 7 of irranger's platform bridge, but irranger "
               f"publishes version 99; {REINSTALL}"),
    (7, "0.0.1+elsewhere", "and irranger (build 0.0.1+elsewhere) come from different builds; "
                           f"{REINSTALL}"),
])
def test_a_bridge_from_another_version_or_build_is_refused(version, build, message):
    out = run_python_ok(
        f"""
        import tovana.hal, irranger, corvel_test_fixtures as fixtures
        own = fixtures.published_bridge_build()
        fixtures.publish_platform_bridge({version}, {build!r} or own)
        try:
            from corvel_sim import Simulation
        except ImportError as error:
            print(error)
        """
    )
    assert message in out
