"""The pages of a trials report: the self-contained HTML report, and its short form for a
notebook. The page's files are the package's web/ files (trials.html, trials.js, the shared
style.css and table.js), embedded when it was built."""

from __future__ import annotations

import statistics
from collections.abc import Mapping, Sequence
from typing import Any, Protocol

import corvel_sim._native as _native
from corvel_sim.pages.page_text import html_text, script_json
from corvel_sim.run.settings import describe_settings
from corvel_sim.run.simulation import Pose


# What the page reads of a report and its trials. The reports are drawn by these pages, not
# the other way round: a page knows their figures, not how the trials behind them were run.

class DrawnTrial(Protocol):
    @property
    def seed(self) -> int: ...
    @property
    def outcome(self) -> str: ...
    @property
    def reason(self) -> str: ...
    @property
    def path(self) -> Sequence[tuple[float, float]]: ...
    @property
    def end_pose(self) -> Pose | None: ...
    @property
    def goal_time(self) -> float | None: ...
    @property
    def returned(self) -> str | None: ...
    @property
    def succeeded(self) -> bool: ...
    @property
    def output(self) -> str: ...


class DrawnInterval(Protocol):
    @property
    def low(self) -> float: ...
    @property
    def high(self) -> float: ...


class DrawnReport(Protocol):
    """What every report's page says of how its trials were run."""

    @property
    def scene(self) -> str: ...
    @property
    def program(self) -> str: ...
    @property
    def settings(self) -> Mapping[str, object]: ...
    @property
    def check(self) -> str | None: ...
    @property
    def goal(self) -> str | None: ...
    @property
    def seconds(self) -> float: ...
    @property
    def partial(self) -> bool: ...
    @property
    def stopped_by(self) -> str: ...


class DrawnTrials(DrawnReport, Protocol):
    @property
    def scene_text(self) -> str: ...
    @property
    def requested(self) -> int: ...
    @property
    def trials(self) -> Sequence[DrawnTrial]: ...
    @property
    def judged(self) -> Sequence[DrawnTrial]: ...
    @property
    def successes(self) -> Sequence[DrawnTrial]: ...
    @property
    def failures(self) -> Sequence[DrawnTrial]: ...
    @property
    def lost(self) -> Sequence[DrawnTrial]: ...
    @property
    def success_rate(self) -> float: ...
    @property
    def interval(self) -> DrawnInterval: ...
    @property
    def outcomes(self) -> Mapping[str, int]: ...
    @property
    def goal_times(self) -> Sequence[float]: ...
    @property
    def groups_by_return(self) -> bool: ...

    def replay_command(self, seed: int) -> str: ...

    def failures_by_return(self) -> Mapping[str | None, Sequence[DrawnTrial]]: ...


def _view(report: DrawnTrials) -> dict[str, Any]:
    scene = (_native.Scene.parse(report.scene_text, report.scene) if report.scene_text
             else _native.Scene.load(report.scene))
    view: dict[str, Any] = _native.table_view(scene)
    return view


def _headline(report: DrawnTrials) -> str:
    interval = report.interval
    return (f"{report.success_rate:.1%} of {len(report.judged)} trials succeeded (95% interval "
            f"{interval.low:.1%} to {interval.high:.1%}), runs of up to {report.seconds:g} s"
            + (f"; goal: {report.goal}" if report.goal else ""))


def trials_page(report: DrawnTrials) -> str:
    """The report as one HTML page that needs nothing beside itself."""
    view = _view(report)
    svg = view.pop("svg")
    trials = [{
        "seed": trial.seed,
        "outcome": trial.outcome,
        "reason": trial.reason,
        "command": report.replay_command(trial.seed),
        "path": [[round(x, 2), round(y, 2)] for x, y in trial.path],
        "end": None if trial.end_pose is None else {
            "x": round(trial.end_pose.x, 2), "y": round(trial.end_pose.y, 2),
            "theta": round(trial.end_pose.theta, 4)},
        "goal_time": trial.goal_time,
        "returned": trial.returned,
        # What a failing trial printed last, to see why; a success's would only weigh.
        "output": "" if trial.succeeded else trial.output,
    } for trial in report.trials]
    data = {"view": view, "trials": trials, "times": report.goal_times}
    notes = []
    if report.partial:
        notes.append(f"partial: {report.stopped_by} after {len(report.trials)} of {report.requested} "
                     "trials")
    if report.lost:
        notes.append(f"{len(report.lost)} trials were lost: their worker process died")
    outcome_rows = "\n".join(
        f"<tr><th>{html_text(name)}</th><td class=\"value\">{count}</td></tr>"
        for name, count in report.outcomes.items())
    failing_items = _failing_items(report)
    title = f"Trials of {report.program} on {report.scene}"
    if report.settings:
        title += f" with {describe_settings(report.settings)}"
    if report.check is not None:
        title += f", judged by {report.check}"
    if not report.failures:
        notes.append("every trial succeeded")
    return _native.fill_page("trials.html", {
        "title": html_text(title),
        "summary": html_text(_headline(report)),
        "notes": "\n".join(f"<p class=\"note\">{html_text(note)}</p>" for note in notes),
        "table": svg,
        "outcome_rows": outcome_rows,
        "success_count": str(len(report.successes)),
        "failure_count": str(len(report.failures)),
        "failing_items": failing_items,
        # Without a goal there is no time to it to show.
        "goal_hidden": "" if report.goal else " hidden",
        "picked": ("Pick a failing seed, or click any trial's path, to see the command that "
                   "replays it." if report.failures
                   else "No trial failed. Click a trial's path to see the command that replays "
                        "it."),
        "trials": script_json(data),
    })


def _failing_item(trial: DrawnTrial) -> str:
    return (f"<li id=\"seed-{trial.seed}\" data-seed=\"{trial.seed}\">seed {trial.seed}: "
            f"{html_text(trial.reason or trial.outcome)}</li>")


def _failing_items(report: DrawnTrials) -> str:
    """The failing seeds' list: grouped by what the program returned, where that tells
    anything (the largest group first), else in the order of the seeds."""
    if not report.groups_by_return:
        return "\n".join(_failing_item(t) for t in report.failures)
    groups = []
    for returned, trials in report.failures_by_return().items():
        said = "did not return" if returned is None else f"returned {returned}"
        groups.append(f"<li class=\"returned\"><span>{html_text(said)} ({len(trials)})</span>"
                      "<ol>" + "".join(_failing_item(t) for t in trials) + "</ol></li>")
    return "\n".join(groups)


def trials_summary_html(report: DrawnTrials) -> str:
    """A short report for a notebook: the figures and the table with every trial's path,
    drawn without a script (notebooks may not run one)."""
    view = _view(report)
    scale, (ox, oy) = view["scale"], view["origin"]

    def points(path: Any) -> str:
        return " ".join(f"{ox + x * scale:.1f},{oy - y * scale:.1f}" for x, y in path)

    lines = []
    for trial in sorted(report.trials, key=lambda t: t.succeeded, reverse=True):
        colour, opacity = ("#1f6fb4", 0.2) if trial.succeeded else ("#d62728", 0.8)
        lines.append(f"<polyline points=\"{points(trial.path)}\" fill=\"none\" "
                     f"stroke=\"{colour}\" stroke-opacity=\"{opacity}\" stroke-width=\"1.5\">"
                     f"<title>seed {trial.seed}: {html_text(trial.reason or trial.outcome)}"
                     "</title></polyline>")
    svg = view["svg"].replace("</svg>", "".join(lines) + "</svg>")
    svg = svg.replace('id="table"', 'style="max-width: 640px; height: auto"', 1)
    rows = "".join(f"<tr><th style=\"text-align:left\">{html_text(name)}</th>"
                   f"<td>{count}</td></tr>" for name, count in report.outcomes.items() if count)
    times = report.goal_times
    if times:
        rows += (f"<tr><th style=\"text-align:left\">median time to goal</th>"
                 f"<td>{statistics.median(times):.2f} s</td></tr>")
    failing = ", ".join(str(t.seed) for t in report.failures[:30])
    more = " ..." if len(report.failures) > 30 else ""
    return (f"<div><p><b>{html_text(_headline(report))}</b></p><table>{rows}</table>"
            + (f"<p>failing seeds: {failing}{more}</p>" if failing else "")
            + f"{svg}</div>")
