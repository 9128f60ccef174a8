/* trials.js: the report of many trials that trials.html lays out, drawn with table.js
   (CorvelTable). It expects TRIALS, plain data:
     view     the table's view (see table.js); the page's #table is its static drawing
     trials   [{seed, outcome: "success", "failure", "error" or "lost", reason, command (the
              corvel-sim command that replays it), path: [[x, y], ...] cm (thinned), end:
              {x, y, theta} or null, goal_time: s or null, returned: what the program
              returned, as Python writes it, or null, output: the end of what the program
              printed (failing trials only)}], by seed
     times    [s, ...]: when each trial that met the goal met it
   Every path is drawn on the table, the failures in their own colour under the faint
   successes, so that neither group hides the other; each group can be hidden (#show-success,
   #show-failure). Picking a seed (in the failing list, or by clicking its path or its end, or
   pressing Enter on its path) draws its path again over all the others and shows the command
   that replays it. */
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const view = TRIALS.view, table = $("table");

  const kindOf = (trial) => (trial.outcome === "success" ? "success" : "failure");
  /* Layers, bottom up: the failures' paths, the successes' over them, the ends likewise, and
     a copy of the picked trial's on top of all (a copy: the paths keep their places, in the
     drawing and in the keyboard's order). */
  const layers = {
    path: {failure: CorvelTable.layer(table, "trial-paths"),
           success: CorvelTable.layer(table, "trial-paths")},
    end: {failure: CorvelTable.layer(table, "trial-ends"),
          success: CorvelTable.layer(table, "trial-ends")},
  };
  const top = CorvelTable.layer(table, "trial-picked");

  const drawn = new Map();
  for (const trial of TRIALS.trials) {
    const kind = kindOf(trial);
    const about = `seed ${trial.seed}: ${trial.outcome}` +
                  (trial.reason ? ` \u2013 ${trial.reason}` : "");
    const parts = [];
    if (trial.path.length > 1) {
      const line = CorvelTable.path(layers.path[kind], view, trial.path,
                                    `trial-path trial-${kind}`);
      CorvelTable.element(line, "title").textContent = about;
      parts.push(line);
    }
    if (trial.end !== null) {
      const [cx, cy] = CorvelTable.pixel(view, trial.end.x, trial.end.y);
      const dot = CorvelTable.element(layers.end[kind], "circle",
                                      {class: `trial-end trial-${kind}`, cx: cx.toFixed(2),
                                       cy: cy.toFixed(2), r: 3});
      CorvelTable.element(dot, "title").textContent = `seed ${trial.seed} ended here`;
      parts.push(dot);
    }
    for (const part of parts) part.dataset.seed = trial.seed;
    /* One stop of the keyboard's per trial: its path, or its end where it has no path. */
    if (parts.length > 0) {
      parts[0].setAttribute("tabindex", "0");
      parts[0].setAttribute("role", "button");
      parts[0].setAttribute("aria-label", about);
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
      const item = $("seed-" + picked);
      if (item) item.classList.remove("picked");
    }
    picked = seed;
    const {trial, parts} = drawn.get(seed);
    const kind = kindOf(trial);
    top.replaceChildren(...parts.map((part) => {
      const copy = part.cloneNode(false);
      for (const name of ["tabindex", "role", "aria-label", "data-seed"]) {
        copy.removeAttribute(name);
      }
      copy.setAttribute("class", `${part.tagName === "circle" ? "picked-end" : "picked-path"} ` +
                                 `trial-${kind}`);
      return copy;
    }));
    const item = $("seed-" + seed);
    if (item) {
      item.classList.add("picked");
      item.scrollIntoView({block: "nearest"});
    }
    const what = document.createElement("div");
    what.textContent = `seed ${seed}: ${trial.reason || trial.outcome}`;
    $("picked").replaceChildren(what);
    if (trial.returned !== null) {
      const returned = document.createElement("div");
      returned.className = "returned";
      returned.textContent = `returned ${trial.returned}`;
      $("picked").append(returned);
    }
    $("picked").append(commandLine(trial.command));
    if (trial.output) {
      const printed = document.createElement("pre");
      printed.className = "output";
      printed.textContent = trial.output;
      $("picked").append(printed);
    }
  }

  /* A trial's parts, highlighted together while the pointer is on its entry in the list. */
  function highlight(seed, on) {
    for (const part of drawn.get(seed).parts) part.classList.toggle("hover", on);
  }

  /* The failing seeds' entries; grouped by return value, each group is an entry of its own
     around them. */
  for (const item of document.querySelectorAll("#failing li[data-seed]")) {
    const seed = Number(item.dataset.seed);
    item.addEventListener("click", () => pick(seed));
    item.addEventListener("mouseenter", () => highlight(seed, true));
    item.addEventListener("mouseleave", () => highlight(seed, false));
  }
  const seedOf = (target) => {
    const part = target.closest("[data-seed]");
    return part === null ? null : Number(part.dataset.seed);
  };
  table.addEventListener("click", (event) => {
    const seed = seedOf(event.target);
    if (seed !== null) pick(seed);
  });
  table.addEventListener("keydown", (event) => {
    const seed = seedOf(event.target);
    if (seed !== null && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      pick(seed);
    }
  });

  /* Each group shown or hidden by its box; as the boxes stand when the page (re)loads. */
  for (const kind of ["success", "failure"]) {
    const box = $("show-" + kind);
    const apply = () => table.classList.toggle("hide-" + kind, !box.checked);
    box.addEventListener("change", apply);
    apply();
  }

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
