"""The report of a sweep: one row per combination of the varied values (its success rate with a
95% interval, time to goal, wall contacts, slides), the best combination that clears a rate,
and each combination's own trials report; for a person (the summary), for a spreadsheet (CSV,
one row per combination or per trial), for a browser (one page) and for a notebook."""

from __future__ import annotations

import csv
import io
import json
import math
import os
import statistics
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field

from corvel_sim.experiments.compare_report import ONLY_A, ONLY_B, SIGNIFICANCE, mcnemar_p_value, pair_kind
from corvel_sim.run.settings import describe_settings
from corvel_sim.experiments.saved_report import PagedReport
from corvel_sim.experiments.trial_run import Trial
from corvel_sim.experiments.trials_report import TrialsReport, lower_bound_hint

__all__ = ["NeighbourTest", "SweepReport", "SweepRow"]


@dataclass(frozen=True)
class SweepRow:
    """One combination's figures: ``values`` by name, the trials run (``runs``, lost ones
    included) and judged, the successes, the rate with its 95% interval, the median time to
    the goal (None when no trial met it), the mean wall contacts of the judged trials, and in
    how many trials the robot slid before the verdict (the goal met or missed, or the run's
    end)."""

    values: dict[str, object]
    runs: int
    judged: int
    successes: int
    rate: float
    low: float
    high: float
    median_time: float | None
    mean_contacts: float | None
    slid_before_verdict: int
    lost: int

    def label(self) -> str:
        """``SPEED=0.3, robot.friction_coefficient=0.5``."""
        return describe_settings(self.values)


@dataclass(frozen=True)
class NeighbourTest:
    """The best combination against a neighbour of it in the grid, on the seeds both ran to a
    verdict: ``only_best`` and ``only_neighbour`` count the seeds where only that one
    succeeded, and ``p_value`` is McNemar's exact test on them (1 when there are none)."""

    neighbour: SweepRow
    only_best: int
    only_neighbour: int
    p_value: float

    def words(self) -> str:
        """Why the best may be no better than this neighbour, for the summary."""
        other = self.neighbour
        said = f"not significantly better than {other.label()} ({other.successes} of {other.judged})"
        discordant = self.only_best + self.only_neighbour
        if discordant == 0:
            return f"{said}: both succeeded on the same seeds"
        return (f"{said}: of the {discordant} seed{'s' if discordant != 1 else ''} where only "
                f"one of them succeeded, the best did on {self.only_best} (McNemar's exact "
                f"test, p = {_p_text(self.p_value)}), which luck alone could give; run more "
                "seeds to tell them apart")


def _row(values: Mapping[str, object], report: TrialsReport) -> SweepRow:
    interval = report.interval
    times = report.goal_times
    contacts = [t.wall_contacts for t in report.judged]
    return SweepRow(dict(values), len(report.trials), len(report.judged),
                    len(report.successes), report.success_rate, interval.low, interval.high,
                    statistics.median(times) if times else None,
                    statistics.fmean(contacts) if contacts else None,
                    sum(1 for t in report.trials if t.slid_before_verdict > 0),
                    len(report.lost))


def _has_grip(scene_text: str) -> bool:
    try:
        robot = json.loads(scene_text).get("robot", {})
    except (ValueError, AttributeError):
        return False
    return isinstance(robot, dict) and robot.get("friction_coefficient") is not None


@dataclass
class SweepReport(PagedReport):
    """A program's trials over a grid of settings: ``rows`` (one :class:`SweepRow` per
    combination, in the grid's order), ``best(rate)``, ``trials(combination)`` (one
    combination's :class:`TrialsReport`), ``summary()``, ``save_csv``, ``save_trials_csv``,
    ``save_html``; in a notebook it shows itself."""

    scene: str
    program: str
    entry: str
    seconds: float
    #: The varied names, in the grid's order (the first changes slowest).
    names: tuple[str, ...]
    #: Each combination's values by name, in the grid's order.
    combinations: list[dict[str, object]]
    #: Each combination's trials, in the same order.
    reports: list[TrialsReport] = field(repr=False)
    #: The seeds every combination ran (or was to run).
    seeds: list[int] = field(default_factory=list)
    #: What the sweep set for every combination, as ``--set`` gives it.
    settings: dict[str, object] = field(default_factory=dict)
    check: str | None = None
    goal: str | None = None

    # -- figures ----------------------------------------------------------------------------

    @property
    def rows(self) -> list[SweepRow]:
        """One :class:`SweepRow` per combination, in the grid's order."""
        return [_row(values, report) for values, report in zip(self.combinations, self.reports)]

    @property
    def partial(self) -> bool:
        """Whether the sweep was stopped before every trial ran (Ctrl-C, SIGTERM, SIGHUP)."""
        return any(report.partial for report in self.reports)

    @property
    def stopped_by(self) -> str:
        """What stopped a partial sweep: "interrupted (Ctrl-C)", "terminated (SIGTERM)", ..."""
        return self.reports[0].stopped_by if self.reports else "interrupted"

    @property
    def lost(self) -> int:
        """How many trials, over every combination, were lost."""
        return sum(len(report.lost) for report in self.reports)

    @property
    def has_grip(self) -> bool:
        """Whether the scene (as any combination set it) gives its tyres a grip, so that the
        robot may slide."""
        return any(_has_grip(report.scene_text) for report in self.reports)

    def trials(self, combination: Mapping[str, object] | Sequence[object] | SweepRow
               ) -> TrialsReport:
        """The trials report of one combination: its values by name (``{"SPEED": 0.3}``), in
        the grid's order (``(0.3,)``), or its row."""
        if isinstance(combination, SweepRow):
            wanted = combination.values
        elif isinstance(combination, Mapping):
            wanted = dict(combination)
        else:
            chosen = tuple(combination)
            if len(chosen) != len(self.names):
                raise KeyError(f"a combination has {len(self.names)} value"
                               f"{'s' if len(self.names) != 1 else ''} "
                               f"({', '.join(self.names)}), got {chosen!r}")
            wanted = dict(zip(self.names, chosen))
        for values, report in zip(self.combinations, self.reports):
            if _same(values, wanted):
                return report
        raise KeyError(f"no combination {describe_settings(wanted)} in this sweep of "
                       f"{', '.join(self.names)}")

    def best(self, rate: float, *, lower: bool = False) -> SweepRow | None:
        """The best combination whose success rate (with `lower`, its 95% interval's lower
        bound) reaches `rate`, None when none does; a combination with lost trials never does.
        With one numeric varied name the best is its largest value that clears (the fastest
        that still succeeds); otherwise the one with the highest lower bound (then the highest
        rate, then the first in the grid's order)."""
        index = self._best_index(rate, lower)
        return None if index is None else self.rows[index]

    def _best_index(self, rate: float, lower: bool) -> int | None:
        if isinstance(rate, bool) or not isinstance(rate, (int, float)) or not 0 <= rate <= 1:
            raise ValueError(f"rate must be 0 to 1, got {rate!r}")
        clearing = [(index, row) for index, row in enumerate(self.rows)
                    if row.judged and not row.lost and (row.low if lower else row.rate) >= rate]
        if not clearing:
            return None
        if self.ordered_by_value:
            name = self.names[0]
            return max(clearing, key=lambda found: found[1].values[name])[0]  # type: ignore[arg-type, return-value]
        # On a full tie the first in the grid's order: max keeps the first of equal keys.
        return max(clearing, key=lambda found: (found[1].low, found[1].rate))[0]

    def neighbours_within_luck(self, rate: float, *, lower: bool = False) -> list[NeighbourTest]:
        """The neighbours in the grid that the best combination for `rate` is not
        significantly better than, seed by seed (McNemar's exact test at 5% on the seeds where
        only one of the two succeeded; every combination ran the same seeds): the next larger
        value where the best is the largest value that clears, else each combination one step
        away along one name. A neighbour that did better on those seeds is not listed."""
        best = self._best_index(rate, lower)
        if best is None:
            return []
        if self.ordered_by_value:
            name = self.names[0]
            larger = [index for index, values in enumerate(self.combinations)
                      if values[name] > self.combinations[best][name]]  # type: ignore[operator]
            neighbours = ([min(larger, key=lambda index: self.combinations[index][name])]  # type: ignore[arg-type, return-value]
                          if larger else [])
        else:
            neighbours = self._grid_neighbours(best)
        rows = self.rows
        found = []
        for index in neighbours:
            kinds = [pair_kind(a, b) for a, b in _paired(self.reports[best], self.reports[index])]
            only_best, only_neighbour = kinds.count(ONLY_A), kinds.count(ONLY_B)
            p = mcnemar_p_value(only_best, only_neighbour)
            if only_neighbour <= only_best and p >= SIGNIFICANCE:
                found.append(NeighbourTest(rows[index], only_best, only_neighbour, p))
        return found

    def _grid_neighbours(self, index: int) -> list[int]:
        """The combinations one step away from combination `index` along one varied name, in
        the grid's order."""
        # Each name's values in the grid's order; the grid is their product, the last name
        # changing fastest.
        values = [list(dict.fromkeys(_key(c[name]) for c in self.combinations))
                  for name in self.names]
        sizes = [len(found) for found in values]
        strides = [math.prod(sizes[k + 1:]) for k in range(len(sizes))]
        here = [values[k].index(_key(self.combinations[index][name]))
                for k, name in enumerate(self.names)]
        neighbours = []
        for k in range(len(self.names)):
            for step in (-1, 1):
                if 0 <= here[k] + step < sizes[k]:
                    neighbours.append(index + step * strides[k])
        return sorted(neighbours)

    @property
    def ordered_by_value(self) -> bool:
        """Whether the best is chosen by its value: one varied name, every value a number."""
        return len(self.names) == 1 and all(
            isinstance(values[self.names[0]], (int, float))
            and not isinstance(values[self.names[0]], bool) for values in self.combinations)

    def best_words(self, rate: float, *, lower: bool = False) -> str:
        """What ``best`` chose, and why, in words."""
        index = self._best_index(rate, lower)
        rows = self.rows
        row = None if index is None else rows[index]
        measure = "the 95% interval's lower bound" if lower else "the success rate"
        partial = ("; from a partial sweep: run it to the end before trusting it"
                   if self.partial else "")
        if row is None:
            hint = lower_bound_hint(rate, len(self.seeds)) if lower else ""
            return (f"none: no combination's {measure.removeprefix('the ')} reaches {rate:.1%}"
                    f"{hint}{partial}")
        why = (f"the largest {self.names[0]} whose {measure.removeprefix('the ')} reaches "
               f"{rate:.1%}" if self.ordered_by_value
               else f"the highest lower bound among those whose "
                    f"{measure.removeprefix('the ')} reaches {rate:.1%}")
        tied = [other for i, other in enumerate(rows) if i != index and other.judged
                and not other.lost and (other.low, other.rate) == (row.low, row.rate)]
        if tied and not self.ordered_by_value:
            why += ("; the first in the grid's order of those tied with it (the same lower "
                    "bound and rate)")
        return (f"{row.label()}: {row.rate:.1%} ({row.successes} of {row.judged}), 95% interval "
                f"{row.low:.1%} to {row.high:.1%}; {why}{partial}")

    # -- the summary ------------------------------------------------------------------------

    def table(self) -> list[list[str]]:
        """The summary's table: a heading, then one line per combination."""
        grip = self.has_grip
        heading = [*self.names, "success", "95% interval", "to goal", "contacts"]
        if grip:
            heading.append("slid before verdict")
        lines = [heading]
        for row in self.rows:
            line = [repr(row.values[name]) for name in self.names]
            line += [f"{row.rate:.1%} ({row.successes}/{row.judged})"
                     + (f", {row.lost} lost" if row.lost else ""),
                     f"{row.low:.1%} to {row.high:.1%}",
                     "-" if row.median_time is None else f"{row.median_time:.2f} s",
                     "-" if row.mean_contacts is None else f"{row.mean_contacts:.1f}"]
            if grip:
                line.append(str(row.slid_before_verdict))
            lines.append(line)
        return lines

    def summary(self, rate: float | None = None, *, lower: bool = False) -> str:
        """The report for a person, as ``corvel-sim sweep`` prints it: one line per
        combination, and with `rate` the best that clears it."""
        lines = [f"scene       {self.scene}", f"program     {self.program}"]
        if self.settings:
            lines.append(f"set         {describe_settings(self.settings)}")
        if self.check is not None:
            lines.append(f"check       {self.check}")
        if self.goal:
            lines.append(f"goal        {self.goal}")
        seeds = self.seeds
        span = (f"seed {seeds[0]}" if len(seeds) == 1 else
                f"seeds {seeds[0]} to {seeds[-1]}" if seeds == list(range(seeds[0],
                                                                          seeds[-1] + 1))
                else f"{len(seeds)} seeds")
        lines.append(f"runs        {len(seeds)} per combination ({span}, the same for each), "
                     f"{len(self.combinations)} combination"
                     f"{'s' if len(self.combinations) != 1 else ''}")
        if self.partial:
            done = sum(len(report.trials) for report in self.reports)
            lines.append(f"partial     {done} of {len(seeds) * len(self.reports)} trials "
                         f"finished: {self.stopped_by}")
        if self.lost:
            lines.append(f"lost        {self.lost} trial{' was' if self.lost == 1 else 's were'} "
                         "lost and not judged (their combinations are never the best)")
        table = self.table()
        widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
        lines.append("")
        for line in table:
            lines.append("  ".join(cell.ljust(width) for cell, width in
                                   zip(line, widths)).rstrip())
        if rate is not None:
            lines.append("")
            lines.append(f"best        {self.best_words(rate, lower=lower)}")
            lines += [f"  {test.words()}"
                      for test in self.neighbours_within_luck(rate, lower=lower)]
        return "\n".join(lines) + "\n"

    # -- files ------------------------------------------------------------------------------

    CSV_COLUMNS = ("runs", "successes", "rate", "low", "high", "median_time_s",
                   "mean_contacts", "slid_before_verdict", "lost")

    def csv(self) -> str:
        """One row per combination: its values (as ``--set`` writes them), then its figures."""
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow([*self.names, *self.CSV_COLUMNS])
        for row in self.rows:
            writer.writerow([*(_value(row.values[name]) for name in self.names), row.runs,
                             row.successes, _number(row.rate), _number(row.low),
                             _number(row.high),
                             "" if row.median_time is None else _number(row.median_time),
                             "" if row.mean_contacts is None else _number(row.mean_contacts),
                             row.slid_before_verdict, row.lost])
        return out.getvalue()

    def trials_csv(self) -> str:
        """One row per trial: its combination's values, then the trial's own columns as
        ``corvel-sim trials --csv`` writes them."""
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow([*self.names, *TrialsReport.CSV_COLUMNS])
        for values, report in zip(self.combinations, self.reports):
            prefix = [_value(values[name]) for name in self.names]
            rows = csv.reader(io.StringIO(report.csv()))
            next(rows)
            for trial_row in rows:
                writer.writerow([*prefix, *trial_row])
        return out.getvalue()

    def save_trials_csv(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`trials_csv` to `path`: whole, or not at all."""
        self._save(path, "save_trials_csv", self.trials_csv)

    def html(self) -> str:
        """The report as one self-contained page: the rate against the value (one varied
        name) or a heat map (two), each combination opening its failing seeds."""
        from corvel_sim.pages.sweep_page import sweep_page
        return sweep_page(self)

    def _inputs(self) -> list[tuple[str, str]]:
        return [("scene", self.scene), ("program", self.program)]

    def _repr_html_(self) -> str:
        from corvel_sim.pages.sweep_page import sweep_summary_html
        return sweep_summary_html(self)

    def __repr__(self) -> str:
        state = ", partial" if self.partial else ""
        return (f"<SweepReport {self.program} on {self.scene}: {len(self.combinations)} "
                f"combinations of {', '.join(self.names)}, {len(self.seeds)} runs each{state}>")


def _paired(first: TrialsReport, second: TrialsReport) -> list[tuple[Trial, Trial]]:
    """The two combinations' trials of each seed that both have."""
    theirs = {trial.seed: trial for trial in second.trials}
    return [(trial, theirs[trial.seed]) for trial in first.trials if trial.seed in theirs]


def _key(value: object) -> tuple[str, str]:
    """A varied value as the grid tells values apart: 1, 1.0 and True are three values."""
    return type(value).__name__, repr(value)


def _p_text(p: float) -> str:
    return "1" if p == 1 else f"{p:.2g}"


def _same(a: Mapping[str, object], b: Mapping[str, object]) -> bool:
    # 1 and 1.0 and True are equal in Python, but not the same value to set.
    return a.keys() == b.keys() and all(
        type(a[name]) is type(b[name]) and a[name] == b[name] for name in a)


def _value(value: object) -> str:
    return repr(value)


def _number(value: float) -> str:
    return f"{value:.6g}"
