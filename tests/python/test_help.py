"""help() on corvel_sim's public functions and classes: each shows a docstring of its own, and
so does each public method and property its classes define, as pydoc renders them."""

from __future__ import annotations

import inspect
import pydoc
import re

import pytest

import corvel_sim

# The line pybind11 puts first in a native function's docstring: its signature.
SIGNATURE = re.compile(r"^\w*\(.*\)( -> .*)?$")


def own_text(doc: str | None) -> str:
    """A docstring without pybind11's signature lines, dedented."""
    lines = [line for line in (doc or "").splitlines() if not SIGNATURE.match(line.strip())]
    return inspect.cleandoc("\n".join(lines))


def words(text: str) -> str:
    """The words of `text`, as pydoc's indentation and rules leave them."""
    return " ".join(text.replace(" |", " ").split())


def documented(value: object) -> list[tuple[str, str]]:
    """(name, docstring) of `value` and of each public method and property its class body
    defines (not those it inherits, which are their own classes' to document)."""
    found = [("", own_text(value.__doc__))]
    if inspect.isclass(value):
        for name, member in vars(value).items():
            if name.startswith("_") or not (callable(member) or isinstance(member, property)):
                continue
            doc = member.__doc__
            if isinstance(member, property) and not own_text(doc) and member.fget is not None:
                doc = member.fget.__doc__
            found.append((name, own_text(doc)))
    return found


PUBLIC = [name for name in corvel_sim.__all__
          if inspect.isclass(getattr(corvel_sim, name))
          or inspect.isroutine(getattr(corvel_sim, name))]


@pytest.mark.parametrize("name", PUBLIC)
def test_help_shows_every_public_function_and_class_a_docstring_of_its_own(name):
    value = getattr(corvel_sim, name)
    shown = words(pydoc.render_doc(value, renderer=pydoc.plaintext))
    inherited = {own_text(base.__doc__) for base in getattr(value, "__mro__", ())[1:]}
    for member, doc in documented(value):
        what = f"{name}.{member}" if member else name
        assert doc, f"{what} has no docstring"
        assert member or doc not in inherited, f"{what} shows its base class's docstring"
        assert words(doc) in shown, f"help({name}) does not show {what}'s docstring"


def test_the_public_names_include_the_native_ones_and_the_functions():
    # The check above reaches the classes of the native part and the functions the package
    # re-exports, not only its Python classes.
    assert {"MotorDrive", "SimMotor", "SceneError", "SimulationClosed", "trials", "sweep",
            "compare", "load_program"} <= set(PUBLIC)
