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
import sys
import types
from collections.abc import Iterable, Mapping
from pathlib import Path
from typing import Any

import corvel_sim._native as _native

__all__ = ["SceneSettingError", "Settings", "SettingError", "apply_constants",
           "constant_settings", "describe_settings", "load_scene", "parse_scene",
           "parse_setting", "parse_settings", "refuse_overlaps", "scene_settings",
           "scene_with_settings", "setting_words", "settings_of", "shortened"]

#: What is set, by name: program constants (no dot) and scene paths (dotted).
Settings = dict[str, object]


class SettingError(ValueError):
    """A setting that cannot be made: its message says which and why."""


class SceneSettingError(SettingError, _native.SceneError):
    """A scene value set from outside that the scene's loader refuses: a SettingError, named by
    the setting, and a SceneError, as the same value in the file would raise."""


#: The most characters of a value a message shows: a value longer than this is shortened.
SHOWN_CHARACTERS = 60


def shortened(text: str, most: int = SHOWN_CHARACTERS) -> str:
    """`text` for a message: whole when it is short, else its start and end around "…", with
    its length, so that a value of thousands of characters is not echoed whole."""
    if len(text) <= most:
        return text
    return f"{text[:most - 20]}…{text[-8:]} ({len(text):,} characters)"


def _value_text(value: object) -> str:
    """A value as a message shows it: its repr, shortened."""
    return shortened(repr(value))


def _check_writable(name: str, value: object, flag: str) -> None:
    """Refuses a value Python cannot write back as a literal: a whole number of more digits
    than its int-to-text limit (a hexadecimal literal gives one), which no summary, title or
    replay command could show."""
    try:
        repr(value)
    except ValueError:
        raise SettingError(f"{flag}{name}: {_too_many_digits()}") from None


def _too_many_digits() -> str:
    return (f"a whole number of more than {sys.get_int_max_str_digits():,} digits, more than "
            "Python reads or writes in decimal")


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
    given = value_text.strip()
    try:
        value = ast.literal_eval(given)
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError) as error:
        if len(given) <= SHOWN_CHARACTERS // 2:
            raise SettingError(
                f"--set {text}: {given or 'an empty value'} is not a Python literal (a number, "
                f"'text', True, None, a list ...); quote a string as 'text': "
                f"--set \"{name}='{given}'\"") from None
        # A long value is shown once, shortened.
        why = (_too_many_digits() if "integer string conversion" in str(error)
               else "not a Python literal (a number, 'text', True, None, a list ...); quote a "
                    "string as 'text'")
        raise SettingError(f"--set {name}={shortened(given)}: {why}") from None
    try:
        repr(value)
    except ValueError:  # a hexadecimal literal gives a whole number too long to write
        raise SettingError(f"--set {name}={shortened(given)}: {_too_many_digits()}") from None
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
    refuse_overlaps(settings, "--set ")
    return settings


def _inside(inner: str, outer: str) -> bool:
    """Whether scene path `inner` lies inside scene path `outer` (or is it); a program's
    constant (no dot) lies inside nothing."""
    return "." in outer and (inner == outer or inner.startswith(outer + "."))


def refuse_overlaps(names: Iterable[str], flag: str = "",
                    flags: Mapping[str, str] | None = None) -> None:
    """Refuses two scene paths one of which lies inside the other (``table.walls.0.thickness_cm``
    and ``table.walls``): the one made later would undo the other, silently. `flags` names
    the option that gave each name (``--vary``), `flag` the rest's."""
    given = list(names)
    for index, outer in enumerate(given):
        for inner in given[index + 1:]:
            if _inside(outer, inner):
                outer, inner = inner, outer
            elif not _inside(inner, outer):
                continue
            said = {name: (flags or {}).get(name, flag) for name in (inner, outer)}
            raise SettingError(
                f"{said[inner]}{inner} and {said[outer]}{outer}: {inner} lies inside {outer}, "
                f"so one would undo the other; give {outer} whole, or its keys one by one")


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
        _check_writable(name, value, "")
        settings[name] = value
    refuse_overlaps(settings)
    return settings


def constant_settings(settings: Mapping[str, object]) -> Settings:
    """The settings of the program's constants: the names without a dot."""
    return {name: value for name, value in settings.items() if "." not in name}


def scene_settings(settings: Mapping[str, object]) -> Settings:
    """The settings of the scene's values: the dotted paths."""
    return {name: value for name, value in settings.items() if "." in name}


def describe_settings(settings: Mapping[str, object]) -> str:
    """The settings for a summary line or a title: ``SPEED=0.3, robot.friction_coefficient=0.7``."""
    return ", ".join(f"{name}={_value_text(value)}" for name, value in settings.items())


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
    return _with_settings(text, settings)[0]


def _with_settings(text: str, settings: Mapping[str, object]) -> tuple[str, list[str]]:
    """The text with the settings made, and the paths of the objects made on the way."""
    if not settings:
        return text, []
    refuse_overlaps(settings, "--set ")
    root = json.loads(text)
    made: list[str] = []
    for name, value in settings.items():
        parts = name.split(".")
        here: Any = root
        for depth, part in enumerate(parts):
            where = ".".join(parts[:depth]) or "the scene"
            last = depth == len(parts) - 1
            if isinstance(here, dict):
                if last:
                    here[part] = _json_value(name, value)
                    continue
                if part not in here:
                    here[part] = {}
                    made.append(".".join(parts[:depth + 1]))
                here = here[part]
            elif isinstance(here, list):
                # Digits 0 to 9 only: int() takes other scripts' digits, and isdigit() "²".
                if not (part.isascii() and part.isdigit()) or int(part) >= len(here):
                    items = (f"has {len(here)} item{'s' if len(here) != 1 else ''} (0 to "
                             f"{len(here) - 1})" if here else "is empty")
                    raise SettingError(f"--set {name}: {where} is a list, indexed by number; "
                                       f"it {items}, so there is no item {part}")
                if last:
                    here[int(part)] = _json_value(name, value)
                else:
                    here = here[int(part)]
            else:
                raise SettingError(f"--set {name}: {where} is {shortened(json.dumps(here))}, not "
                                   f"an object or a list, so it has no {part}")
    return json.dumps(root, indent=2) + "\n", made


def parse_scene(text: str, name: str, settings: Mapping[str, object]) -> tuple[str, _native.Scene]:
    """The scene's JSON text with the scene settings among `settings` made, and the scene
    loaded from it. The text itself should have loaded already. A setting the loader refuses
    is named, with the loader's words (SceneSettingError): the first setting that, made after
    those before it, makes the scene one the loader refuses."""
    paths = scene_settings(settings)
    set_text, made = _with_settings(text, paths)
    try:
        return set_text, _native.Scene.parse(set_text, name)
    except _native.SceneError as error:
        refused = str(error)
    chosen: dict[str, object] = {}
    for path, value in paths.items():
        chosen[path] = value
        try:
            _native.Scene.parse(_with_settings(text, chosen)[0], name)
        except _native.SceneError as error:
            raise SceneSettingError(_refusal(str(error), name, path, value, made)) from None
    raise SceneSettingError(refused)  # pragma: no cover - all of them together were refused


def _refusal(message: str, scene: str, setting: str, value: object, made: list[str]) -> str:
    """The loader's `message` about the scene with `setting` made, keyed by the setting: each
    line as ``--set NAME=VALUE: problem``, or with the loader's own path where it names
    another key."""
    given = f"--set {setting}={_value_text(value)}"
    lines = []
    for line in message.splitlines():
        said = line.removeprefix(f"{scene}: ")
        path, _, problem = said.partition(": ")
        if path == setting:
            lines.append(f"{given}: {problem}")
        elif path in made and problem == "expected an array, got an object":
            lines.append(f"--set {setting}: the scene has no {path}, and a list's item cannot "
                         f"be set before the list is there: set the whole list, --set "
                         f"{path}=[...]")
        else:
            lines.append(f"{given}: {said}")
    return "\n".join(lines)


def load_scene(path: str | Path, settings: Mapping[str, object]) -> _native.Scene:
    """The scene file at `path` loaded with the scene settings among `settings` made. The
    file's own mistakes are reported as without settings; then a setting the loader refuses
    is reported keyed by the setting (SceneSettingError)."""
    name = str(path)
    scene = _native.Scene.load(name)
    if not scene_settings(settings):
        return scene
    text = Path(path).read_text(encoding="utf-8")
    return parse_scene(text, name, settings)[1]
