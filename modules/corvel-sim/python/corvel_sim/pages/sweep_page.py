"""The pages of a sweep report: the self-contained HTML report (web/sweep.html and sweep.js,
embedded when the package was built), and its short form for a notebook."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, Protocol

import corvel_sim._native as _native
from corvel_sim.pages.page_text import html_text, script_json
from corvel_sim.pages.trials_page import DrawnReport, DrawnTrials
from corvel_sim.run.settings import describe_settings


# What the page reads of a sweep report: its rows' figures and each combination's trials.

class DrawnSweepRow(Protocol):
    @property
    def values(self) -> Mapping[str, object]: ...
    @property
    def judged(self) -> int: ...
    @property
    def successes(self) -> int: ...
    @property
    def lost(self) -> int: ...
    @property
    def rate(self) -> float: ...
    @property
    def low(self) -> float: ...
    @property
    def high(self) -> float: ...
    @property
    def median_time(self) -> float | None: ...
    @property
    def mean_contacts(self) -> float | None: ...
    @property
    def slid_before_verdict(self) -> int: ...

    def label(self) -> str: ...


class DrawnSweep(DrawnReport, Protocol):
    @property
    def names(self) -> Sequence[str]: ...
    @property
    def combinations(self) -> Sequence[Mapping[str, object]]: ...
    @property
    def seeds(self) -> Sequence[int]: ...
    @property
    def reports(self) -> Sequence[DrawnTrials]: ...
    @property
    def rows(self) -> Sequence[DrawnSweepRow]: ...
    @property
    def ordered_by_value(self) -> bool: ...
    @property
    def has_grip(self) -> bool: ...
    @property
    def lost(self) -> int: ...

    def table(self) -> list[list[str]]: ...


# Failing seeds a combination's entry on the page carries, each with its command: enough to
# replay what went wrong, without a page of megabytes for a grid of failing combinations.
SHOWN_FAILURES = 50


def _title(report: DrawnSweep) -> str:
    title = f"Sweep of {report.program} on {report.scene} over {', '.join(report.names)}"
    if report.settings:
        title += f" with {describe_settings(report.settings)}"
    if report.check is not None:
        title += f", judged by {report.check}"
    return title


def _headline(report: DrawnSweep) -> str:
    return (f"{len(report.combinations)} combinations, {len(report.seeds)} trials each on the "
            f"same seeds, runs of up to {report.seconds:g} s"
            + (f"; goal: {report.goal}" if report.goal else ""))


def _heading(report: DrawnSweep) -> list[str]:
    """The table's heading: the summary's, its slides where the tyres have a grip."""
    return report.table()[0]


def _cells(row: DrawnSweepRow, report: DrawnSweep) -> list[str]:
    cells = [*(repr(row.values[name]) for name in report.names), f"{row.rate:.1%}",
             f"{row.low:.1%} to {row.high:.1%}",
             "-" if row.median_time is None else f"{row.median_time:.2f} s",
             "-" if row.mean_contacts is None else f"{row.mean_contacts:.1f}"]
    if report.has_grip:
        cells.append(str(row.slid_before_verdict))
    return cells


def sweep_page(report: DrawnSweep, require: float | None = None) -> str:
    """The report as one HTML page that needs nothing beside itself."""
    rows = report.rows
    numeric = report.ordered_by_value
    data: dict[str, Any] = {
        "names": list(report.names),
        "numeric": numeric,
        "require": require,
        "rows": [{
            "label": row.label(),
            "values": [repr(row.values[name]) for name in report.names],
            "x": row.values[report.names[0]] if numeric else None,
            "rate": row.rate, "low": row.low, "high": row.high,
            "successes": row.successes, "judged": row.judged, "lost": row.lost,
            "failing": [{"seed": t.seed, "reason": t.reason or t.outcome,
                         "command": trials.replay_command(t.seed)}
                        for t in trials.failures[:SHOWN_FAILURES]],
        } for row, trials in zip(rows, report.reports)],
    }
    table = ["<thead><tr>" + "".join(f"<th>{html_text(cell)}</th>" for cell in _heading(report))
             + "</tr></thead>", "<tbody>"]
    table += [f"<tr data-index=\"{index}\">"
              + "".join(f"<td>{html_text(cell)}</td>" for cell in _cells(row, report))
              + "</tr>" for index, row in enumerate(rows)]
    table.append("</tbody>")
    notes = []
    if report.partial:
        done = sum(len(trials.trials) for trials in report.reports)
        notes.append(f"partial: {report.stopped_by} after {done} of "
                     f"{len(report.seeds) * len(report.reports)} trials")
    if report.lost:
        notes.append(f"{report.lost} trials were lost and not judged")
    if len(report.names) > 2:
        notes.append("three or more varied names: the table shows every combination")
    chart = ("the success rate against " + report.names[0] if len(report.names) == 1
             else f"the success rate of each {report.names[0]} and {report.names[1]}"
             if len(report.names) == 2 else "")
    return _native.fill_page("sweep.html", {
        "title": html_text(_title(report)),
        "summary": html_text(_headline(report)),
        "notes": "\n".join(f"<p class=\"note\">{html_text(note)}</p>" for note in notes),
        "chart_label": html_text(chart),
        "chart_hidden": "" if len(report.names) <= 2 else " hidden",
        "rows": "\n".join(table),
        "sweep": script_json(data),
    })


def sweep_summary_html(report: DrawnSweep) -> str:
    """A short report for a notebook: the table of combinations, without a script."""
    rows = "".join("<tr>" + "".join(f"<td>{html_text(cell)}</td>"
                                    for cell in _cells(row, report)) + "</tr>"
                   for row in report.rows)
    return (f"<div><p><b>{html_text(_title(report))}</b></p>"
            f"<p>{html_text(_headline(report))}</p><table><tr>"
            + "".join(f"<th>{html_text(cell)}</th>" for cell in _heading(report))
            + f"</tr>{rows}</table></div>")
