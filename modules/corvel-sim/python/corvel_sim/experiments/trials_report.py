"""The report of a program's trials: its success rate with a 95% interval, how the runs ended,
the time to the goal, where the robot ended, its wall contacts and every failing seed, for a
person (the summary), for a spreadsheet (CSV), for a browser (one page) and for a test
(``require``)."""

from __future__ import annotations

import bisect
import math
import re
import shlex
import statistics
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import NamedTuple

from corvel_sim.run.program import DEFAULT_ENTRY
from corvel_sim.run.settings import describe_settings, setting_words
from corvel_sim.run.simulation import DEFAULT_STALL_TIMEOUT, Pose
from corvel_sim.experiments.saved_report import PagedReport
from corvel_sim.experiments.trial_run import Trial

__all__ = ["DEFAULT_TRIAL_SECONDS", "Interval", "TrialsReport", "percentile", "wilson_interval"]

#: Simulated seconds a trial runs unless told otherwise, as for ``corvel-sim run``.
DEFAULT_TRIAL_SECONDS = 30.0


class Interval(NamedTuple):
    """A 95% confidence interval of a success rate (Wilson's score interval): ``low, high =
    report.interval``."""

    low: float
    high: float


def wilson_interval(successes: int, n: int, z: float = 1.959963984540054) -> Interval:
    """The Wilson score interval of `successes` in `n` trials: unlike the normal approximation
    it stays within 0 to 1 and means something for 0 or n successes."""
    if n == 0:
        return Interval(0.0, 1.0)
    p = successes / n
    scale = 1.0 / (1.0 + z * z / n)
    centre = (p + z * z / (2 * n)) * scale
    half = z * scale * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return Interval(max(0.0, centre - half), min(1.0, centre + half))


def runs_for_lower_bound(rate: float, z: float = 1.959963984540054) -> int | None:
    """The fewest trials whose Wilson lower bound can reach `rate` (all of them succeeding:
    the bound is then n / (n + z^2)); None for a rate of 1, which no number of trials reaches."""
    if rate <= 0:
        return 1
    if rate >= 1:
        return None
    return max(1, math.ceil(rate * z * z / (1 - rate) - 1e-9))


def lower_bound_hint(rate: float, runs: int) -> str:
    """Why a lower bound below `rate` may be no fault of the program's: too few `runs` for any
    result to reach it. Empty where enough trials ran."""
    needed = runs_for_lower_bound(rate)
    if needed is not None and runs >= needed:
        return ""
    best = wilson_interval(runs, runs).low
    more = ("no number of trials reaches 100%" if needed is None
            else f"at least {needed} trials can reach it")
    return (f"; with {runs} trials even all succeeding gives a lower bound of {best:.1%}: "
            f"{more}")


def percentile(values: Sequence[float], q: float) -> float:
    """The `q`-th percentile (0 to 100) by linear interpolation between the sorted values."""
    ordered = sorted(values)
    position = (len(ordered) - 1) * q / 100
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


@dataclass
class TrialsReport(PagedReport):
    """The trials of one program on one scene: its success rate with a 95% interval, how the
    runs ended, the time to the goal, where the robot ended, its wall contacts, and every
    failing seed. ``save_html``, ``save_csv``; in a notebook it shows itself."""

    scene: str
    program: str
    entry: str
    seconds: float
    requested: int = 0
    goal: str | None = None
    partial: bool = False
    #: What stopped partial trials: "interrupted (Ctrl-C)", "terminated (SIGTERM)", ...
    stopped_by: str = "interrupted"
    trials: list[Trial] = field(default_factory=list)
    # The scene as the trials ran it: the report draws this table even when the file has
    # changed or gone since.
    scene_text: str = field(default="", repr=False)
    #: Real seconds without the simulated time moving before a trial was stopped as stalled.
    stall_timeout: float = DEFAULT_STALL_TIMEOUT
    #: What the scene makes imperfect, in words ("start pose, wheels"); "" for nothing.
    imperfect: str = ""
    #: Seeds whose first run stood still in real time (a busy machine, or a call that blocks)
    #: and which were therefore run again alone.
    retried: list[int] = field(default_factory=list)
    #: What the trials set from outside, by name: the program's constants and the scene's
    #: values (dotted paths), as ``--set`` gives them.
    settings: dict[str, object] = field(default_factory=dict)
    #: The check as ``--check`` names it (``FILE.py:FUNCTION``), where it can be named so.
    check: str | None = None

    def add(self, trial: Trial) -> None:
        """Adds one trial's result, keeping the trials in seed order."""
        # In seed order as they come; mostly at the end, so no sort of the whole list.
        bisect.insort(self.trials, trial, key=lambda t: t.seed)

    # -- figures ----------------------------------------------------------------------------

    @property
    def judged(self) -> list[Trial]:
        """The trials that ran to a verdict (all but the lost ones)."""
        return [t for t in self.trials if t.outcome != "lost"]

    @property
    def successes(self) -> list[Trial]:
        """The trials that succeeded, by seed."""
        return [t for t in self.trials if t.succeeded]

    @property
    def failures(self) -> list[Trial]:
        """Every trial that did not succeed, lost ones included, by seed."""
        return [t for t in self.trials if not t.succeeded]

    @property
    def lost(self) -> list[Trial]:
        """The lost trials (see :class:`Trial`), by seed: they are not judged, and fail the
        command."""
        return [t for t in self.trials if t.outcome == "lost"]

    @property
    def success_rate(self) -> float:
        """The share of the judged trials (all but the lost ones) that succeeded; 0 when none
        was judged."""
        judged = len(self.judged)
        return len(self.successes) / judged if judged else 0.0

    @property
    def interval(self) -> Interval:
        """The success rate's 95% interval (Wilson's): ``low`` and ``high``."""
        return wilson_interval(len(self.successes), len(self.judged))

    @property
    def outcomes(self) -> dict[str, int]:
        """How many trials ended each way: success, failure, error, lost."""
        counts = {"success": 0, "failure": 0, "error": 0, "lost": 0}
        for trial in self.trials:
            counts[trial.outcome] += 1
        return counts

    @property
    def endings(self) -> dict[str, int]:
        """How the runs ended: time, returned, stalled, stopped by force, raised, lost."""
        counts: dict[str, int] = {}
        for trial in self.trials:
            counts[trial.ended] = counts.get(trial.ended, 0) + 1
        return counts

    @property
    def goal_times(self) -> list[float]:
        """When each trial that met the scene's goal met it, s, by seed."""
        return [t.goal_time for t in self.trials if t.goal_time is not None]

    def replay_command(self, seed: int | str, page_suffix: str = "") -> str:
        """The command that replays trial `seed` into an HTML replay (``seed-K.html``, or
        ``seed-K-SUFFIX.html`` where two replays of one seed must not overwrite each other)."""
        words = ["corvel-sim", "run", self.scene, self.program, "--seed", str(seed)]
        if self.entry != DEFAULT_ENTRY:
            words += ["--entry", self.entry]
        if self.seconds != DEFAULT_TRIAL_SECONDS:
            words += ["--duration", repr(self.seconds)]
        if self.stall_timeout != DEFAULT_STALL_TIMEOUT:
            words += ["--stall-timeout", repr(self.stall_timeout)]
        words += setting_words(self.settings)
        if self.check is not None:
            words += ["--check", self.check]
        words += ["--html", f"seed-{seed}{'-' + page_suffix if page_suffix else ''}.html"]
        return shlex.join(words)

    #: Failing seeds the summary shows with their own replay command; the rest it lists by
    #: reason, so that hundreds of failures do not push the figures off the screen.
    SHOWN_FAILURES = 10

    def summary(self) -> str:
        """The report for a person, as ``corvel-sim trials`` prints it: the failing seeds
        first, the figures last."""
        lines = [f"scene       {self.scene}", f"program     {self.program}"]
        if self.settings:
            lines.append(f"set         {describe_settings(self.settings)}")
        if self.check is not None:
            lines.append(f"check       {self.check}")
        if self.goal:
            lines.append(f"goal        {self.goal}")
        lines += self._failing_lines()
        lines += self._returned_lines()
        done = len(self.trials)
        if self.partial:
            lines.append(f"partial     {done} of {self.requested} trials finished: "
                         f"{self.stopped_by}")
        if self.retried:
            seeds = ", ".join(map(str, sorted(self.retried)))
            lines.append(f"retried     seed{'s' if len(self.retried) > 1 else ''} {seeds}: "
                         f"the run stood still for {self.stall_timeout:g} real seconds (a busy "
                         "machine, or a call that blocks), so it was run again alone; one that "
                         "stood still again is lost")
        judged = len(self.judged)
        interval = self.interval
        outcomes = ", ".join(f"{count} {name}" for name, count in self.outcomes.items() if count)
        lines.append(f"outcomes    {outcomes}")
        endings = ", ".join(f"{count} {name}" for name, count in sorted(self.endings.items()))
        lines.append(f"ended       {endings}")
        times = self.goal_times
        if times:
            lines.append(f"to goal     median {statistics.median(times):.2f} s, 90th percentile "
                         f"{percentile(times, 90):.2f} s ({len(times)} trials)")
        lines += self._end_pose_lines()
        contacts = [t.wall_contacts for t in self.judged]
        if contacts:
            touching = sum(1 for c in contacts if c)
            lines.append(f"walls       {touching} of {len(contacts)} trials touched a wall; "
                         f"{statistics.fmean(contacts):.1f} contacts a trial on average, "
                         f"{max(contacts)} at most")
        capped = [t for t in self.trials if t.capped_commands]
        if capped:
            factor = max(t.largest_cap_factor or 1.0 for t in capped)
            lines.append(f"capped      in {len(capped)} of {done} trials, drive commands asked "
                         f"more than the wheel-speed limit (up to {_times(factor)} times); they "
                         "were scaled down")
        lines += self._slid_lines(done)
        for port, count in sorted(self.stored_reads.items()):
            lines.append(f"warning     port {port} has no simulated sensor: it read stored "
                         f"values (in {count} of {done} trials)")
        if self.all_alike:
            lines.append("note        every trial ran alike: the scene makes nothing imperfect, "
                         "so one seed is much like another; give it an imperfections block "
                         "(docs/imperfections.md) to learn how often the program succeeds")
        lost = len(self.lost)
        unjudged = (f"; {lost} more {'was' if lost == 1 else 'were'} lost and not judged"
                    if lost else "")
        lines.append(f"success     {self.success_rate:.1%} ({len(self.successes)} of {judged}"
                     f"{unjudged}), 95% interval {interval.low:.1%} to {interval.high:.1%}")
        return "\n".join(lines) + "\n"

    def _slid_lines(self, done: int) -> list[str]:
        """In how many trials the robot slid before the verdict (the goal met or missed, or the
        run's end): a slide once the goal was judged, scraping a wall past the finish, had no
        part in it, and is counted apart."""
        before = [t.slid_before_verdict for t in self.trials if t.slid_before_verdict > 0]
        after = sum(1 for t in self.trials if t.slid_seconds > 0 and t.slid_before_verdict == 0)
        if not before and not after:
            return []
        text = (f"before the verdict in {len(before)} of {done} trials the tyres could not give "
                f"what the wheels asked ({statistics.median(before):.3g} s a trial in the "
                f"median, {max(before):.3g} s at most)" if before
                else f"in none of {done} trials before the verdict")
        if after:
            text += f"; {after} trial{'s' if after != 1 else ''} slid only after it"
        return [f"slid        {text}"]

    @property
    def all_alike(self) -> bool:
        """Whether every judged trial of a scene without imperfections ended the same way, in
        the same place at the same time: more seeds would tell nothing more."""
        return (not self.imperfect and not self.lost and len(self.trials) >= 2
                and len({(t.outcome, t.ended, t.time, t.end_pose, t.wall_contacts)
                         for t in self.trials}) == 1)

    def _end_pose_lines(self) -> list[str]:
        """Where the robot ended, for the successes and the failures apart: a spread of the two
        together says little of either."""
        groups = [(("success", "successes"),
                   [t.end_pose for t in self.successes if t.end_pose is not None]),
                  (("failure", "failures"),
                   [t.end_pose for t in self.failures if t.end_pose is not None])]
        lines: list[str] = []
        for name, poses in groups:
            if not poses:
                continue
            label = _counted(len(poses), *name)
            lines.append(f"{'end poses' if not lines else '':<12}{label}: {_spread(poses)}")
        return lines

    def _failing_lines(self) -> list[str]:
        failures = self.failures
        if not failures:
            return []
        lines = [f"failing     {len(failures)} seed{'s' if len(failures) != 1 else ''}:"]
        for trial in failures[:self.SHOWN_FAILURES]:
            lines.append(f"  seed {trial.seed}: {trial.reason or trial.outcome}")
            lines.append(f"    {self.replay_command(trial.seed)}")
        rest = failures[self.SHOWN_FAILURES:]
        if rest:
            by_kind: dict[str, list[int]] = {}
            for trial in rest:
                by_kind.setdefault(failure_kind(trial), []).append(trial.seed)
            lines.append(f"  and {len(rest)} more:")
            for kind, seeds in by_kind.items():
                shown = ", ".join(map(str, seeds[:self.SHOWN_SEEDS]))
                more = (f" and {len(seeds) - self.SHOWN_SEEDS} more"
                        if len(seeds) > self.SHOWN_SEEDS else "")
                lines.append(f"  {kind}: seed{'s' if len(seeds) > 1 else ''} {shown}{more}")
            lines.append(f"  replay seed K with: {self.replay_command('K')}")
        return lines

    #: Seeds listed for one kind of failure beyond the first few failures.
    SHOWN_SEEDS = 30

    def failures_by_return(self) -> dict[str | None, list[Trial]]:
        """The failing trials grouped by what their program returned (``Trial.returned``; None
        for those that did not return), the largest group first, then by first seed."""
        groups: dict[str | None, list[Trial]] = {}
        for trial in self.failures:
            groups.setdefault(trial.returned, []).append(trial)
        return dict(sorted(groups.items(), key=lambda group: (-len(group[1]), group[1][0].seed)))

    @property
    def groups_by_return(self) -> bool:
        """Whether grouping the failures by their program's return value tells anything: some
        failing trial returned a value other than None."""
        return any(t.returned not in (None, "None") for t in self.failures)

    def _returned_lines(self) -> list[str]:
        if not self.groups_by_return:
            return []
        lines = ["returned    what the failing trials' programs returned:"]
        for returned, trials in self.failures_by_return().items():
            seeds = [t.seed for t in trials]
            shown = ", ".join(map(str, seeds[:self.SHOWN_SEEDS]))
            more = (f" and {len(seeds) - self.SHOWN_SEEDS} more"
                    if len(seeds) > self.SHOWN_SEEDS else "")
            lines.append(f"  {_returned_label(returned)}: {_counted(len(seeds), 'trial', 'trials')}"
                         f", seed{'s' if len(seeds) > 1 else ''} {shown}{more}")
        return lines

    @property
    def stored_reads(self) -> dict[int, int]:
        """For each port a program read without a simulated sensor, in how many trials."""
        counts: dict[int, int] = {}
        for trial in self.trials:
            for port in trial.stored_read_ports:
                counts[port] = counts.get(port, 0) + 1
        return counts

    def require(self, rate: float, *, lower: bool = False) -> TrialsReport:
        """Raises AssertionError, naming the failing seeds, unless at least `rate` (0 to 1) of
        the trials succeeded and none was lost. With `lower`, the 95% interval's lower bound
        must reach `rate`: the rate is then that high with 95% confidence, not just in these
        trials. Returns the report, for chaining."""
        __tracebackhide__ = True  # noqa: F841  (pytest shows the test's line, not this one)
        if isinstance(rate, bool) or not isinstance(rate, (int, float)) or not 0 <= rate <= 1:
            raise ValueError(f"rate must be 0 to 1, got {rate!r}")
        measured = self.interval.low if lower else self.success_rate
        if measured >= rate and not self.lost and not self.partial:
            return self
        below = measured < rate
        figures = (f"{len(self.successes)} of {len(self.judged)}, 95% interval "
                   f"{self.interval.low:.1%} to {self.interval.high:.1%}")
        if lower:
            lines = [f"the 95% interval's lower bound {self.interval.low:.1%} (success rate "
                     f"{self.success_rate:.1%}, {figures}) {'is below' if below else 'meets'} "
                     f"the required {rate:.1%}"]
        else:
            lines = [f"success rate {self.success_rate:.1%} ({figures}) "
                     f"{'is below' if below else 'meets'} the required {rate:.1%}"]
        # Lost or missing trials fail the requirement even at a good rate: they were not judged.
        if self.lost:
            lost = len(self.lost)
            lines.append(f"{'and' if below else 'but'} {lost} trial"
                         f"{' was' if lost == 1 else 's were'} lost")
        if self.partial:
            lines.append(f"{'and' if below and not self.lost else 'but'} the trials were "
                         f"interrupted with {len(self.trials)} of {self.requested} done")
        shown = self.failures[:self.SHOWN_FAILURES]
        if shown:
            lines.append("failing seeds:")
            lines += [f"  seed {t.seed}: {t.reason or t.outcome}" for t in shown]
            if len(self.failures) > len(shown):
                lines.append(f"  and {len(self.failures) - len(shown)} more")
            lines.append(f"replay one: {self.replay_command(shown[0].seed)}")
        raise AssertionError("\n".join(lines))

    # -- files ------------------------------------------------------------------------------

    CSV_COLUMNS = ("seed", "outcome", "ended", "time_s", "goal", "goal_time_s", "x_cm", "y_cm",
                   "theta_rad", "wall_contacts", "capped_commands", "slid_s", "reason",
                   "slid_before_verdict_s", "returned")

    def csv(self) -> str:
        """One row per trial, by seed."""
        import csv
        import io
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(self.CSV_COLUMNS)
        for t in self.trials:
            pose = t.end_pose
            writer.writerow([t.seed, t.outcome, t.ended, _number(t.time), t.goal or "",
                             "" if t.goal_time is None else _number(t.goal_time),
                             "" if pose is None else _number(pose.x),
                             "" if pose is None else _number(pose.y),
                             "" if pose is None else _number(pose.theta),
                             t.wall_contacts, t.capped_commands, _number(t.slid_seconds),
                             t.reason, _number(t.slid_before_verdict),
                             "" if t.returned is None else t.returned])
        return out.getvalue()

    def html(self) -> str:
        """The report as one self-contained page: every trial's path on the table, the end
        poses and the time-to-goal distribution."""
        from corvel_sim.pages.trials_page import trials_page
        return trials_page(self)

    def _inputs(self) -> list[tuple[str, str]]:
        return [("scene", self.scene), ("program", self.program)]

    def _repr_html_(self) -> str:
        from corvel_sim.pages.trials_page import trials_summary_html
        return trials_summary_html(self)

    def __repr__(self) -> str:
        state = ", partial" if self.partial else ""
        return (f"<TrialsReport {self.program} on {self.scene}: {self.success_rate:.1%} of "
                f"{len(self.judged)} succeeded{state}>")


def _times(factor: float) -> str:
    """How many times a limit, as the run's summary says it: one decimal, unless that would
    hide how little a command was over."""
    return (f"{factor:.0f}" if factor >= 100 else f"{factor:.1f}" if factor >= 1.1
            else f"{factor:.3f}")


def _returned_label(returned: str | None) -> str:
    """A group of failures by return value, as the summary and the page name it."""
    return "did not return" if returned is None else returned


def _counted(n: int, one: str, many: str) -> str:
    return f"{n} {one if n == 1 else many}"


def _spread(poses: list[Pose]) -> str:
    """Where poses lie: the mean and standard deviation of x, y and the heading."""
    if len(poses) == 1:
        (pose,) = poses
        return f"x {pose.x:.1f} cm, y {pose.y:.1f} cm, heading {pose.theta:.3f} rad"
    return ("x {:.1f} ± {:.1f} cm, y {:.1f} ± {:.1f} cm, heading {:.3f} ± {:.3f} rad (mean ± "
            "standard deviation)").format(
        statistics.fmean(p.x for p in poses), statistics.stdev(p.x for p in poses),
        statistics.fmean(p.y for p in poses), statistics.stdev(p.y for p in poses),
        _circular_mean([p.theta for p in poses]), _circular_spread([p.theta for p in poses]))


# An exception's reason as _describe writes it: "Type: message (file.py, line N)".
_RAISED = re.compile(r"^(?:the check raised )?(\w+)(?:: .*)? \((.+, line \d+)\)$", re.DOTALL)
_NUMBER = re.compile(r"\d+(?:\.\d+)?(?:e[+-]?\d+)?")


def failure_kind(trial: Trial) -> str:
    """What a failure has in common with others like it, to list their seeds together: an
    exception's type and where it was raised, or the reason with its numbers left out (a
    goal missed by 3.2 cm and one missed by 4.1 cm are one kind)."""
    reason = trial.reason or trial.outcome
    raised = _RAISED.match(reason)
    if raised is not None:
        return f"{raised[1]} at {raised[2]}"
    return _NUMBER.sub("…", reason)


def _number(value: float) -> str:
    return f"{value:.6g}"


def _circular_mean(angles: list[float]) -> float:
    return math.atan2(statistics.fmean(math.sin(a) for a in angles),
                      statistics.fmean(math.cos(a) for a in angles))


def _circular_spread(angles: list[float]) -> float:
    """The circular standard deviation, rad: sqrt(-2 ln R) for mean resultant length R."""
    length = math.hypot(statistics.fmean(math.sin(a) for a in angles),
                        statistics.fmean(math.cos(a) for a in angles))
    return math.sqrt(max(0.0, -2.0 * math.log(max(length, 1e-300))))
