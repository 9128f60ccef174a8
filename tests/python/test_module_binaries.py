"""What the built extension modules ask of the machine that loads them, and what they offer."""

import importlib.util

import pytest

from conftest import RUNTIME_LIBRARIES, elf_dependencies, elf_exports

# What ships: sanitizer builds link their runtimes and are left out of these checks.
pytestmark = pytest.mark.packaging

MODULES = {
    "irranger": "PyInit_irranger",
    "kinematics": "PyInit_kinematics",
    "tovana.hal": "PyInit_hal",
    "corvel_sim._native": "PyInit__native",
}


@pytest.mark.parametrize("name", sorted(MODULES))
def test_module_exports_only_its_init_function(name):
    path = importlib.util.find_spec(name).origin
    assert elf_exports(path) == {MODULES[name]}


@pytest.mark.parametrize("name", sorted(MODULES))
def test_module_needs_only_the_c_and_cxx_runtimes(name):
    path = importlib.util.find_spec(name).origin
    assert elf_dependencies(path) <= RUNTIME_LIBRARIES
