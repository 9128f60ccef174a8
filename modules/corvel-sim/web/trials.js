/* trials.js: the report of many trials that trials.html lays out, drawn with table.js
   (CorvelTable). It expects TRIALS, plain data:
     view     the table's view (see table.js); the page's #table is its static drawing
     trials   [{seed, outcome: "success", "failure", "error" or "lost", reason, command (the
              corvel-sim command that replays it), path: [[x, y], ...] cm (thinned), end:
              {x, y, theta} or null, goal_time: s or null, output: the end of what the
              program printed (failing trials only)}], by seed
     times    [s, ...]: when each trial that met the goal met it
   Every path is drawn on the table, the successes faint and the failures in their own colour,
   each with its seed; picking a failing seed (in the list, or by clicking its path) brings its
   path to the front and shows the command that replays it. */
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const view = TRIALS.view, table = $("table");

  /* Successes first, so that the failures lie on top of them. */
  const order = [...TRIALS.trials].sort((a, b) => (a.outcome === "success" ? 0 : 1) -
                                                  (b.outcome === "success" ? 0 : 1));
  const paths = CorvelTable.layer(table, "trial-paths");
  const ends = CorvelTable.layer(table, "trial-ends");
  const drawn = new Map();
  for (const trial of order) {
    const success = trial.outcome === "success";
    const kind = success ? "trial-success" : "trial-failure";
    const line = trial.path.length > 1
        ? CorvelTable.path(paths, view, trial.path, `trial-path ${kind}`) : null;
    const parts = [];
    if (line !== null) {
      line.dataset.seed = trial.seed;
      CorvelTable.element(line, "title").textContent =
          `seed ${trial.seed}: ${trial.outcome}${trial.reason ? " \u2013 " + trial.reason : ""}`;
      parts.push(line);
    }
    if (trial.end !== null) {
      const [cx, cy] = CorvelTable.pixel(view, trial.end.x, trial.end.y);
      const dot = CorvelTable.element(ends, "circle", {class: `trial-end ${kind}`,
                                                       cx: cx.toFixed(2), cy: cy.toFixed(2),
                                                       r: 3});
      dot.dataset.seed = trial.seed;
      CorvelTable.element(dot, "title").textContent = `seed ${trial.seed} ended here`;
      parts.push(dot);
    }
    drawn.set(trial.seed, {trial, parts});
  }

  /* A command as words that each stay on one line: it wraps at its spaces only. */
  function commandLine(command) {
    const code = document.createElement("code");
    command.split(" ").forEach((word, i) => {
      if (i > 0) code.append(" ");
      const span = document.createElement("span");
      span.textContent = word;
      code.append(span);
    });
    return code;
  }

  let picked = null;
  function pick(seed) {
    if (picked !== null) {
      for (const part of drawn.get(picked).parts) part.classList.remove("picked");
      const item = $("seed-" + picked);
      if (item) item.classList.remove("picked");
    }
    picked = seed;
    const {trial, parts} = drawn.get(seed);
    for (const part of parts) {
      part.classList.add("picked");
      part.parentNode.appendChild(part);  /* to the front */
    }
    const item = $("seed-" + seed);
    if (item) item.classList.add("picked");
    $("picked").textContent = "";
    const what = document.createElement("div");
    what.textContent = `seed ${seed}: ${trial.reason || trial.outcome}`;
    $("picked").append(what, commandLine(trial.command));
    if (trial.output) {
      const printed = document.createElement("pre");
      printed.className = "output";
      printed.textContent = trial.output;
      $("picked").append(printed);
    }
  }

  for (const item of document.querySelectorAll("#failing li")) {
    item.addEventListener("click", () => pick(Number(item.dataset.seed)));
  }
  paths.addEventListener("click", (event) => {
    const seed = event.target.dataset ? event.target.dataset.seed : undefined;
    if (seed !== undefined) pick(Number(seed));
  });

  /* The time-to-goal histogram: bins of equal width over the times, a bar per bin. */
  function histogram(svg, times) {
    const width = 250, height = 120, left = 30, bottom = 22, top = 6;
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    const plot = (tag, attributes) => CorvelTable.element(svg, tag, attributes);
    if (times.length === 0) {
      plot("text", {x: width / 2, y: height / 2, "text-anchor": "middle", class: "tick"})
          .textContent = "no trial met the goal";
      return;
    }
    const low = Math.min(...times), high = Math.max(...times);
    const bins = Math.max(1, Math.min(20, Math.ceil(Math.sqrt(times.length))));
    const span = high > low ? (high - low) / bins : 1;
    const counts = new Array(bins).fill(0);
    for (const t of times) counts[Math.min(bins - 1, Math.floor((t - low) / span))] += 1;
    const most = Math.max(...counts), barWidth = (width - left - 4) / bins;
    const y = (count) => height - bottom - (count / most) * (height - bottom - top);
    counts.forEach((count, i) => {
      const bar = plot("rect", {class: "bar", x: (left + i * barWidth).toFixed(2),
                                y: y(count).toFixed(2), width: (barWidth - 1).toFixed(2),
                                height: (height - bottom - y(count)).toFixed(2)});
      const from = low + i * span;
      CorvelTable.element(bar, "title").textContent =
          `${count} trials from ${from.toFixed(2)} to ${(from + span).toFixed(2)} s`;
    });
    plot("line", {class: "axis", x1: left, y1: height - bottom, x2: width - 4,
                  y2: height - bottom});
    plot("line", {class: "axis", x1: left, y1: top, x2: left, y2: height - bottom});
    plot("text", {class: "tick", x: left, y: height - 8, "text-anchor": "middle"})
        .textContent = low.toFixed(1);
    plot("text", {class: "tick", x: width - 4, y: height - 8, "text-anchor": "end"})
        .textContent = `${(low + bins * span).toFixed(1)} s`;
    plot("text", {class: "tick", x: left - 4, y: top + 8, "text-anchor": "end"})
        .textContent = String(most);
    plot("text", {class: "tick", x: left - 4, y: height - bottom, "text-anchor": "end"})
        .textContent = "0";
  }
  histogram($("histogram"), TRIALS.times);

  const failing = TRIALS.trials.filter((trial) => trial.outcome !== "success");
  if (failing.length > 0) pick(failing[0].seed);
})();
