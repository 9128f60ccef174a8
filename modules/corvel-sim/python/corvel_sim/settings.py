"""Values set from outside a run: a program's constants and the scene's values, by name.

A setting is ``NAME=VALUE``, VALUE a Python literal. A NAME without a dot is a constant of the
program's module (an upper-case module global), set after the module's top-level code ran and
before its entry function runs. A dotted NAME is a path into the scene's JSON
(``imperfections.wheels.slip``, ``table.walls.0.thickness_cm``), set before the scene is
loaded, so that the loader checks the value as it checks the file.
"""

from __future__ import annotations

import ast
import json
import math
import types
from collections.abc import Iterable, Mapping
from pathlib import Path
from typing import Any

from corvel_sim import _native

__all__ = ["Settings", "SettingError", "apply_constants", "constant_settings", "load_scene",
           "describe_settings", "parse_setting", "parse_settings", "scene_settings",
           "scene_with_settings", "setting_words", "settings_of"]

#: What is set, by name: program constants (no dot) and scene paths (dotted).
Settings = dict[str, object]


class SettingError(ValueError):
    """A setting that cannot be made: its message says which and why."""


def _check_name(name: str, flag: str = "") -> None:
    if not name:
        raise SettingError(f"{flag}a setting's name is empty: give NAME=VALUE, e.g. SPEED=0.3")
    if "." in name:
        parts = name.split(".")
        if any(part == "" for part in parts):
            raise SettingError(f"{flag}{name}: a scene path has an empty part (two dots, or a dot at "
                               "an end): write it as imperfections.wheels.slip")
    elif not name.isidentifier():
        raise SettingError(f"{flag}{name}: not a name a program's constant can have (a scene value's "
                           "path has dots: robot.friction_coefficient)")


def parse_setting(text: str) -> tuple[str, object]:
    """``NAME=VALUE`` as the command line gives it: the name, and the value read as a Python
    literal (``ast.literal_eval``)."""
    name, equals, value_text = text.partition("=")
    name = name.strip()
    if not equals:
        raise SettingError(f"--set {text}: give NAME=VALUE, e.g. --set SPEED=0.3")
    _check_name(name, "--set ")
    try:
        value = ast.literal_eval(value_text.strip())
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        raise SettingError(
            f"--set {text}: {value_text.strip() or 'an empty value'} is not a Python literal "
            f"(a number, 'text', True, None, a list ...); quote a string as 'text': "
            f"--set \"{name}='{value_text.strip()}'\"") from None
    return name, value


def parse_settings(texts: Iterable[str]) -> Settings:
    """Every ``NAME=VALUE`` of the command line, in their order; a name given twice is
    refused, since one of the two would be ignored."""
    settings: Settings = {}
    for text in texts:
        name, value = parse_setting(text)
        if name in settings:
            raise SettingError(f"--set {name} is given twice ({settings[name]!r} and "
                               f"{value!r}): give each name once")
        settings[name] = value
    return settings


def settings_of(given: Mapping[str, object] | None) -> Settings:
    """A ``settings=`` argument of the Python side, checked: names as on the command line."""
    if given is None:
        return {}
    if not isinstance(given, Mapping):
        raise TypeError(f"settings must be a dict of name to value, got "
                        f"{type(given).__name__}")
    settings: Settings = {}
    for name, value in given.items():
        if not isinstance(name, str):
            raise TypeError(f"a setting's name must be a str, got {name!r}")
        _check_name(name)
        settings[name] = value
    return settings


def constant_settings(settings: Mapping[str, object]) -> Settings:
    """The settings of the program's constants: the names without a dot."""
    return {name: value for name, value in settings.items() if "." not in name}


def scene_settings(settings: Mapping[str, object]) -> Settings:
    """The settings of the scene's values: the dotted paths."""
    return {name: value for name, value in settings.items() if "." in name}


def describe_settings(settings: Mapping[str, object]) -> str:
    """The settings for a summary line or a title: ``SPEED=0.3, robot.friction_coefficient=0.7``."""
    return ", ".join(f"{name}={value!r}" for name, value in settings.items())


def setting_words(settings: Mapping[str, object]) -> list[str]:
    """The command-line words that make these settings again (quote them with shlex)."""
    words: list[str] = []
    for name, value in settings.items():
        words += ["--set", f"{name}={value!r}"]
    return words


# -- the program's constants --------------------------------------------------------------------

def _constants(namespace: Mapping[str, object]) -> list[str]:
    return sorted(name for name in namespace if name.isupper())


def apply_constants(module: types.ModuleType, constants: Mapping[str, object],
                    label: str) -> None:
    """Sets each constant in `module`, which must define it (as an upper-case module global).
    A function that captured a constant as a default argument, and a module that imported it
    by name, keep the value they took."""
    namespace = vars(module)
    for name in constants:
        if name not in namespace or not name.isupper():
            defined = _constants(namespace)
            known = (f"its constants (upper-case module globals) are {', '.join(defined)}"
                     if defined else "it defines no constants (upper-case module globals)")
            raise SettingError(f"--set {name}: {label} has no constant {name}; {known}")
    for name, value in constants.items():
        namespace[name] = value


# -- the scene's values -------------------------------------------------------------------------

def _json_value(name: str, value: object) -> Any:
    """`value` as JSON holds it: a tuple as a list; a value JSON has no form for is refused."""
    try:
        return json.loads(json.dumps(value, allow_nan=False))
    except (TypeError, ValueError):
        what = ("not a finite number" if isinstance(value, float) and not math.isfinite(value)
                else f"a {type(value).__name__}, which a scene file cannot hold")
        raise SettingError(f"--set {name}={value!r}: {what}") from None


def scene_with_settings(text: str, settings: Mapping[str, object]) -> str:
    """The scene's JSON text with each dotted path set. Missing objects on the way are made
    (the loader then refuses a key that does not belong there); a list is indexed by number
    and must have that item. The text should have loaded already: its own mistakes are the
    loader's to report."""
    if not settings:
        return text
    root = json.loads(text)
    for name, value in settings.items():
        parts = name.split(".")
        here: Any = root
        for depth, part in enumerate(parts):
            where = ".".join(parts[:depth]) or "the scene"
            last = depth == len(parts) - 1
            if isinstance(here, dict):
                if last:
                    here[part] = _json_value(name, value)
                else:
                    here = here.setdefault(part, {})
            elif isinstance(here, list):
                if not part.isdigit() or int(part) >= len(here):
                    items = (f"has {len(here)} item{'s' if len(here) != 1 else ''} (0 to "
                             f"{len(here) - 1})" if here else "is empty")
                    raise SettingError(f"--set {name}: {where} is a list, indexed by number; "
                                       f"it {items}, so there is no item {part}")
                if last:
                    here[int(part)] = _json_value(name, value)
                else:
                    here = here[int(part)]
            else:
                raise SettingError(f"--set {name}: {where} is {json.dumps(here)}, not an object "
                                   f"or a list, so it has no {part}")
    return json.dumps(root, indent=2) + "\n"


def load_scene(path: str | Path, settings: Mapping[str, object]) -> _native.Scene:
    """The scene file at `path` loaded with the scene settings among `settings` made. The
    file's own mistakes are reported as without settings; then a setting the loader refuses
    is reported by the loader, keyed by its path."""
    name = str(path)
    scene = _native.Scene.load(name)
    paths = scene_settings(settings)
    if not paths:
        return scene
    text = Path(path).read_text(encoding="utf-8")
    return _native.Scene.parse(scene_with_settings(text, paths), name)
