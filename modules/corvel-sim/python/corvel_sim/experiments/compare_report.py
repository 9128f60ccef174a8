"""The report of a paired comparison: two programs (or one program with two sets of settings)
run on the same seeds, and whether the seeds where only one of them succeeded say that one is
better, or only that luck picked the seeds.

Two success rates with overlapping intervals do not answer "is B better than A?": most of each
rate's spread comes from the seeds (where the robot was put down, how its wheels slipped),
which both programs share here. What differs between them shows only on the discordant seeds,
those where one succeeded and the other did not; McNemar's exact test asks whether their split
could be a fair coin's.
"""

from __future__ import annotations

import csv
import html
import io
import math
from dataclasses import dataclass
from fractions import Fraction

from corvel_sim.run.settings import describe_settings
from corvel_sim.experiments.saved_report import SavedReport
from corvel_sim.experiments.trial_run import Trial
from corvel_sim.experiments.trials_report import TrialsReport

__all__ = ["ComparisonReport", "SIGNIFICANCE", "mcnemar_p_value"]

#: Below this p-value the summary calls a difference more than luck.
SIGNIFICANCE = 0.05


def mcnemar_p_value(only_a: int, only_b: int) -> float:
    """McNemar's exact test: the two-sided binomial test, p = 1/2, of `only_a` against `only_b`
    discordant seeds; 1 when there are none. Computed exactly, then rounded once."""
    if isinstance(only_a, bool) or isinstance(only_b, bool) or only_a < 0 or only_b < 0:
        raise ValueError(f"counts of seeds must be whole numbers from 0, got {only_a!r} and "
                         f"{only_b!r}")
    n = only_a + only_b
    if n == 0:
        return 1.0
    tail = sum(math.comb(n, k) for k in range(min(only_a, only_b) + 1))
    return float(min(Fraction(1), Fraction(2 * tail, 2**n)))


#: The kinds of a seed, as the CSV names them.
BOTH, ONLY_A, ONLY_B, NEITHER, NOT_COMPARED = "both", "only A", "only B", "neither", \
    "not compared"


def pair_kind(a: Trial | None, b: Trial | None) -> str:
    """Which of the two succeeded on a seed; "not compared" when either side's trial is lost
    or did not finish."""
    if a is None or b is None or a.outcome == "lost" or b.outcome == "lost":
        return NOT_COMPARED
    if a.succeeded:
        return BOTH if b.succeeded else ONLY_A
    return ONLY_B if b.succeeded else NEITHER


@dataclass
class ComparisonReport(SavedReport):
    """Two sides' trials on the same seeds: ``a`` and ``b`` are their TrialsReports; ``both``,
    ``only_a``, ``only_b`` and ``neither`` the seeds by who succeeded (seeds where a trial was
    lost or did not finish are in none); ``p_value`` McNemar's exact test on the discordant
    seeds. ``summary()``, ``save_csv``; in a notebook it shows itself."""

    a: TrialsReport
    b: TrialsReport
    #: Settings both sides were given; each side's report holds these and its own.
    shared_settings: dict[str, object]
    a_settings: dict[str, object]
    b_settings: dict[str, object]

    # -- the pairs ----------------------------------------------------------------------------

    @property
    def seeds(self) -> list[int]:
        """Every seed either side has a trial of, in order."""
        return sorted({t.seed for t in self.a.trials} | {t.seed for t in self.b.trials})

    def pairs(self) -> list[tuple[int, Trial | None, Trial | None]]:
        """Each seed with A's and B's trial of it (None where that trial did not finish)."""
        a = {t.seed: t for t in self.a.trials}
        b = {t.seed: t for t in self.b.trials}
        return [(seed, a.get(seed), b.get(seed)) for seed in self.seeds]

    def _of_kind(self, kind: str) -> list[int]:
        return [seed for seed, a, b in self.pairs() if pair_kind(a, b) == kind]

    @property
    def both(self) -> list[int]:
        """The seeds on which both sides succeeded."""
        return self._of_kind(BOTH)

    @property
    def only_a(self) -> list[int]:
        """The seeds on which A succeeded and B did not."""
        return self._of_kind(ONLY_A)

    @property
    def only_b(self) -> list[int]:
        """The seeds on which B succeeded and A did not."""
        return self._of_kind(ONLY_B)

    @property
    def neither(self) -> list[int]:
        """The seeds on which neither side succeeded."""
        return self._of_kind(NEITHER)

    @property
    def not_compared(self) -> list[int]:
        """Seeds where a side's trial was lost or did not finish."""
        return self._of_kind(NOT_COMPARED)

    @property
    def p_value(self) -> float:
        """McNemar's exact test on the seeds where only one side succeeded: the chance that a
        fair coin splits them at least this unevenly (1 when there are none)."""
        return mcnemar_p_value(len(self.only_a), len(self.only_b))

    @property
    def partial(self) -> bool:
        """Whether the trials were stopped before every seed ran (Ctrl-C, SIGTERM, SIGHUP)."""
        return self.a.partial or self.b.partial

    @property
    def lost(self) -> list[Trial]:
        """Both sides' lost trials (see :class:`Trial`): their seeds are compared on neither."""
        return self.a.lost + self.b.lost

    @property
    def compared(self) -> int:
        """How many seeds both sides ran to a verdict: the pairs the comparison stands on."""
        return len(self.seeds) - len(self.not_compared)

    def verdict(self) -> str:
        """What the discordant seeds say, in one sentence."""
        only_a, only_b = len(self.only_a), len(self.only_b)
        if self.compared == 0:
            return f"nothing to compare: {self._why_no_pairs()}, so no seed was run by both"
        if only_a == only_b == 0:
            some = (f" of the {_seeds(self.compared)} run by both" if self.not_compared
                    else "")
            return (f"A and B succeeded on exactly the same seeds{some}: these seeds do not "
                    "tell them apart")
        p = self.p_value
        better, worse = ("B", "A") if only_b > only_a else ("A", "B")
        if only_a == only_b:
            return (f"A and B each succeeded alone on {_seeds(only_a)}: no difference shows "
                    "(p = 1)")
        if p < SIGNIFICANCE:
            return (f"{better} succeeds more often than {worse} on the same seeds, and a "
                    f"difference this large would arise by luck alone in {_share(p)} of "
                    "comparisons")
        return (f"{better} succeeded alone on {_seeds(max(only_a, only_b))} and {worse} on "
                f"{min(only_a, only_b)}, but the difference is within what luck alone gives "
                f"(p = {p:.2g}): run more seeds to tell")

    def _why_no_pairs(self) -> str:
        """Why no seed has a judged trial on both sides."""
        empty = [side for side, report in (("A", self.a), ("B", self.b)) if not report.judged]
        unfinished = " or did not finish" if self.partial else ""
        if len(empty) == 2:
            return f"every trial of A and of B was lost{unfinished}"
        if empty:
            return f"every trial of {empty[0]} was lost{unfinished}"
        return "the seeds A ran to a verdict are not the seeds B did"

    # -- for a person -------------------------------------------------------------------------

    #: Seeds listed of each discordant kind before "and N more".
    SHOWN_SEEDS = 10
    #: Seeds of each discordant kind shown with both sides' replay commands.
    SHOWN_REPLAYS = 3

    def summary(self) -> str:
        """The comparison for a person, as ``corvel-sim compare`` prints it: the discordant
        seeds and their replays first, the figures and the verdict last."""
        lines = [f"scene       {self.a.scene}",
                 f"A           {self._label(self.a, self.a_settings)}",
                 f"B           {self._label(self.b, self.b_settings)}"]
        if self.shared_settings:
            lines.append(f"set         {describe_settings(self.shared_settings)} (both)")
        if self.a.check is not None:
            lines.append(f"check       {self.a.check}")
        if self.a.goal:
            lines.append(f"goal        {self.a.goal}")
        lines += self._discordant_lines("only A", self.only_a, loser=self.b)
        lines += self._discordant_lines("only B", self.only_b, loser=self.a)
        if self.partial:
            stopped = self.a.stopped_by if self.a.partial else self.b.stopped_by
            lines.append(f"partial     {len(self.a.trials) + len(self.b.trials)} of "
                         f"{self.a.requested + self.b.requested} trials finished: {stopped}")
        for side, report in (("A", self.a), ("B", self.b)):
            if report.retried:
                retried = ", ".join(map(str, sorted(report.retried)))
                lines.append(f"retried     {side}'s seeds {retried}: the run stood still in real "
                             "time, so it was run again alone")
            for trial in report.lost[:self.SHOWN_SEEDS]:
                lines.append(f"lost        {side}'s seed {trial.seed}: "
                             f"{trial.reason.removeprefix('lost: ')}")
        for side, report in (("A", self.a), ("B", self.b)):
            low, high = report.interval
            lost = len(report.lost)
            unjudged = f"; {lost} lost and not judged" if lost else ""
            lines.append(f"success {side}   {report.success_rate:.1%} ({len(report.successes)} "
                         f"of {len(report.judged)}{unjudged}), 95% interval {low:.1%} to "
                         f"{high:.1%}")
        compared = self.compared
        lines.append(f"seeds       both succeeded {len(self.both)}, only A {len(self.only_a)}, "
                     f"only B {len(self.only_b)}, neither {len(self.neither)} ({compared} "
                     f"seed{'s' if compared != 1 else ''} run by both"
                     + (f"; {len(self.not_compared)} not compared: a trial lost or unfinished"
                        if self.not_compared else "") + ")")
        discordant = len(self.only_a) + len(self.only_b)
        lines.append(f"McNemar     p = {_p_text(self.p_value)}, exact two-sided test on the "
                     f"{discordant} seed{'s' if discordant != 1 else ''} where only one "
                     "succeeded")
        lines.append(f"verdict     {self.verdict()}")
        return "\n".join(lines) + "\n"

    @staticmethod
    def _label(report: TrialsReport, own: dict[str, object]) -> str:
        return report.program + (f" with {describe_settings(own)}" if own else "")

    def _discordant_lines(self, name: str, seeds: list[int],
                          loser: TrialsReport) -> list[str]:
        if not seeds:
            return []
        shown = ", ".join(map(str, seeds[:self.SHOWN_SEEDS]))
        more = (f" and {len(seeds) - self.SHOWN_SEEDS} more"
                if len(seeds) > self.SHOWN_SEEDS else "")
        lines = [f"{name:<12}{len(seeds)} seed{'s' if len(seeds) != 1 else ''}: {shown}{more}"]
        failed = {t.seed: t for t in loser.trials}
        for seed in seeds[:self.SHOWN_REPLAYS]:
            trial = failed[seed]
            # Why the other side failed; both sides' replays, A's first.
            lines.append(f"  seed {seed}: {'B' if loser is self.b else 'A'} "
                         f"{trial.reason or trial.outcome}")
            # Each side's page named apart: both replays of one seed are run one after the other.
            lines.append(f"    A: {self.a.replay_command(seed, 'a')}")
            lines.append(f"    B: {self.b.replay_command(seed, 'b')}")
        return lines

    # -- files --------------------------------------------------------------------------------

    CSV_COLUMNS = ("seed", "a_outcome", "b_outcome", "a_time_s", "b_time_s", "kind")

    def csv(self) -> str:
        """One row per seed: each side's outcome and when its run ended, and who succeeded."""
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(self.CSV_COLUMNS)
        for seed, a, b in self.pairs():
            writer.writerow([seed, "" if a is None else a.outcome, "" if b is None else b.outcome,
                             "" if a is None else f"{a.time:.6g}",
                             "" if b is None else f"{b.time:.6g}", pair_kind(a, b)])
        return out.getvalue()

    def _inputs(self) -> list[tuple[str, str]]:
        return [("scene", self.a.scene), ("program A", self.a.program),
                ("program B", self.b.program)]

    def _repr_html_(self) -> str:
        rows = "".join(
            f"<tr><th>{side}</th><td>{html.escape(self._label(r, own))}</td>"
            f"<td>{r.success_rate:.1%} ({len(r.successes)} of {len(r.judged)})</td>"
            f"<td>{r.interval.low:.1%} to {r.interval.high:.1%}</td></tr>"
            for side, r, own in (("A", self.a, self.a_settings), ("B", self.b, self.b_settings)))
        counts = (f"<tr><th></th><th>B succeeded</th><th>B did not</th></tr>"
                  f"<tr><th>A succeeded</th><td>{len(self.both)}</td>"
                  f"<td>{len(self.only_a)}</td></tr>"
                  f"<tr><th>A did not</th><td>{len(self.only_b)}</td>"
                  f"<td>{len(self.neither)}</td></tr>")
        partial = "<p><b>partial</b>: not every trial finished</p>" if self.partial else ""
        return (f"<div><p>{html.escape(self.a.scene)}: paired comparison on the same seeds"
                f"</p><table><tr><th></th><th>program</th><th>success</th>"
                f"<th>95% interval</th></tr>{rows}</table><table>{counts}</table>"
                f"<p>McNemar's exact test: p = {_p_text(self.p_value)}. "
                f"{html.escape(self.verdict())}.</p>{partial}</div>")

    def __repr__(self) -> str:
        state = ", partial" if self.partial else ""
        return (f"<ComparisonReport A {self.a.success_rate:.1%}, B {self.b.success_rate:.1%}, "
                f"only A {len(self.only_a)}, only B {len(self.only_b)}, "
                f"p = {_p_text(self.p_value)}{state}>")


def _seeds(n: int) -> str:
    return f"{n} seed{'s' if n != 1 else ''}"


def _p_text(p: float) -> str:
    return "1" if p == 1 else f"{p:.2g}"


def _share(p: float) -> str:
    """A small probability as a share of comparisons: 0.3%, or "less than 0.1%"."""
    return "less than 0.1%" if p < 0.001 else f"{p:.1%}"
