"""The grid of a sweep: the values each varied name takes, and every combination of them.

A varied NAME is what ``--set`` takes (a program's constant, or a dotted scene path). Its values
are a comma list of Python literals (``0.2,0.3,'fast'``) or a range ``START:STOP:STEP``, which
includes STOP when a step lands on it; a range is counted in decimal from its numbers as
written, so that 0.2 + 0.1 is 0.3, not 0.30000000000000004.
"""

from __future__ import annotations

import ast
import itertools
import math
import re
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from decimal import Decimal, localcontext

from corvel_sim.run.settings import SettingError, _check_name, refuse_overlaps, shortened

__all__ = ["MAX_COMBINATIONS", "Grid", "parse_vary", "parse_varies", "range_values",
           "vary_of"]

#: The most combinations a sweep runs: a grid beyond it is almost surely a mistake.
MAX_COMBINATIONS = 10_000

_NUMBER = r"[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?"
_RANGE = re.compile(rf"\s*({_NUMBER})\s*:\s*({_NUMBER})\s*:\s*({_NUMBER})\s*")


def _count_text(count: int) -> str:
    """A number of values for a message: in full, or as its order of magnitude when it is too
    long to read (a step of 1e-320 over 1 makes a count of 321 digits)."""
    return f"{count:,}" if count < 10**15 else f"about {Decimal(count):.1E}"


def range_values(name: str, text: str) -> list[object] | None:
    """The values of ``START:STOP:STEP``, or None when `text` is no range. STOP is included
    when a step lands on it; whole numbers stay whole.

    The steps are counted and the values made in decimal, from the numbers as written, so that
    0.2 + 0.1 is 0.3 and a range across the whole span of a float (-1e308:1e308:1e305) is
    counted right; each value is then the float nearest to it."""
    found = _RANGE.fullmatch(text)
    if found is None:
        return None
    parts = found.groups()
    where = f"--vary {name}={text.strip()}"
    for part in parts:
        if not math.isfinite(float(part)):
            raise SettingError(f"{where}: {part} is beyond the largest number a value can "
                               "have (about 1.8e308)")
    start, stop, step = (Decimal(part) for part in parts)
    if step == 0:
        raise SettingError(f"{where}: the step is 0, so the range never reaches {parts[1]}")
    if (stop - start) * step < 0:
        raise SettingError(f"{where}: a step of {parts[2]} goes away from {parts[1]}: from "
                           f"{parts[0]} to {parts[1]} the step must be "
                           f"{'positive' if stop > start else 'negative'}")
    whole = all(re.fullmatch(r"[-+]?\d+", part) for part in parts)
    with localcontext() as exact:
        # As many digits as the numbers need: no rounding in the count or the values.
        exact.prec = max(len(part) for part in parts) + 700
        count = int((stop - start) / step) + 1
        if count > MAX_COMBINATIONS:
            raise SettingError(f"{where}: {_count_text(count)} values; a sweep runs at most "
                               f"{MAX_COMBINATIONS:,} combinations")
        exact_values = [start + i * step for i in range(count)]
    return [int(value) if whole else float(value) for value in exact_values]


def _literal(text: str) -> object:
    return ast.literal_eval(text.strip())


def parse_vary(text: str) -> tuple[str, list[object]]:
    """``NAME=VALUES`` as the command line gives it: the name, and its values in their order."""
    name, equals, values_text = text.partition("=")
    name = name.strip()
    if not equals:
        raise SettingError(f"--vary {text}: give NAME=VALUES, e.g. --vary SPEED=0.2,0.3,0.4 or "
                           "--vary SPEED=0.2:0.6:0.1")
    check_vary_name(name)
    if not values_text.strip():
        raise SettingError(f"--vary {name}: no values: give a comma list (SPEED=0.2,0.3) or a "
                           "range START:STOP:STEP (SPEED=0.2:0.6:0.1)")
    ranged = range_values(name, values_text)
    if ranged is not None:
        return name, ranged
    try:
        # A comma list is a tuple's items: lists and strings with commas inside stay whole.
        values = list(ast.literal_eval(f"({values_text.strip()},)"))
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        raise SettingError(f"--vary {name}={values_text.strip()}: "
                           f"{_first_non_literal(values_text)} is not a Python literal (a "
                           "number, 'text', True, None, a list ...); quote a string as 'text', "
                           "and give a range as START:STOP:STEP") from None
    return name, _distinct(name, values)


def _first_non_literal(text: str) -> str:
    """The first comma-separated item of `text` that is no literal on its own, to name it."""
    for item in text.split(","):
        try:
            _literal(item)
        except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
            return item.strip() or "an empty value"
    return text.strip()


def _distinct(name: str, values: Sequence[object]) -> list[object]:
    seen: dict[tuple[str, str], object] = {}
    for value in values:
        key = (type(value).__name__, repr(value))
        if key in seen:
            raise SettingError(f"--vary {name}: {value!r} is given twice: each combination runs "
                               "once")
        seen[key] = value
    if not values:
        raise SettingError(f"--vary {name}: no values: give at least one")
    return list(values)


def check_vary_name(name: str) -> None:
    """A varied name is checked as a setting's name is."""
    _check_name(name, "--vary ")


def parse_varies(texts: Iterable[str]) -> dict[str, list[object]]:
    """Every ``--vary`` of the command line, in their order; a name varied twice is refused."""
    varies: dict[str, list[object]] = {}
    for text in texts:
        name, values = parse_vary(text)
        if name in varies:
            raise SettingError(f"--vary {name} is given twice: give each name once, with all "
                               "its values")
        varies[name] = values
    return varies


def vary_of(given: Mapping[str, object]) -> dict[str, list[object]]:
    """A ``vary=`` argument of the Python side, checked: each name's values a list (or the
    command line's text of them, ``"0.2:0.6:0.1"``)."""
    if not isinstance(given, Mapping):
        raise TypeError(f"vary must be a dict of name to a list of values, got "
                        f"{type(given).__name__}")
    varies: dict[str, list[object]] = {}
    for name, values in given.items():
        if not isinstance(name, str):
            raise TypeError(f"a varied name must be a str, got {name!r}")
        if isinstance(values, str):
            varies[name] = parse_vary(f"{name}={values}")[1]
            continue
        check_vary_name(name)
        if not isinstance(values, Iterable):
            raise TypeError(f"vary[{name!r}] must be a list of values, got "
                            f"{type(values).__name__}")
        varies[name] = _distinct(name, list(values))
    return varies


@dataclass(frozen=True)
class Grid:
    """Every combination of the varied names' values, the first name's changing slowest."""

    names: tuple[str, ...]
    values: tuple[tuple[object, ...], ...]

    @classmethod
    def of(cls, varies: Mapping[str, Sequence[object]],
           settings: Mapping[str, object]) -> Grid:
        """The grid of `varies`, refused when it is empty or too large, or when a varied name is
        also set."""
        if not varies:
            raise SettingError("give at least one --vary NAME=VALUES")
        for name in varies:
            if name in settings:
                raise SettingError(f"{name} is both varied (--vary {name}) and set (--set "
                                   f"{name}={shortened(repr(settings[name]))}): give it one or "
                                   "the other")
        refuse_overlaps([*varies, *settings], "--set ", {name: "--vary " for name in varies})
        size = math.prod(len(values) for values in varies.values())
        if size > MAX_COMBINATIONS:
            sizes = " x ".join(str(len(values)) for values in varies.values())
            raise SettingError(f"--vary gives {size:,} combinations ({sizes}); a sweep runs at "
                               f"most {MAX_COMBINATIONS:,}: vary fewer values")
        return cls(tuple(varies), tuple(tuple(values) for values in varies.values()))

    def combinations(self) -> list[dict[str, object]]:
        return [dict(zip(self.names, chosen)) for chosen in itertools.product(*self.values)]
