/* sweep.js: the report of a sweep that sweep.html lays out. It expects SWEEP, plain data:
     names     the varied names, in the grid's order (the first changes slowest)
     numeric   whether the one varied name's values are all numbers (then the x axis is theirs)
     rows      [{label ("SPEED=0.3"), values: [each value as --set writes it], x: the number
               or null, rate, low, high (0 to 1), successes, judged, lost, failing: [{seed,
               reason, command (the corvel-sim command that replays it)}]}], in the grid's
               order
     require   the rate asked for, or null
   With one varied name the success rate is drawn against its values with its 95% interval as
   a band; with two, a heat map (rows: the first name's values, columns: the second's), each
   cell coloured by its rate on the viridis scale, whose lightness grows with the rate alone
   (so that it reads without telling red from green, and in grey), with its interval in its
   title and a colour bar beside it. Clicking a point, a cell or a row
   of the table (or Enter on it) shows that combination's failing seeds and their commands.
   Every text arrives as text (textContent), never as markup. */
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const SVG = "http://www.w3.org/2000/svg";
  const chart = $("chart");
  const rows = SWEEP.rows;
  const percent = (r) => `${(100 * r).toFixed(1)}%`;
  const about = (row) => `${row.label}: ${percent(row.rate)} (${row.successes} of ` +
      `${row.judged}${row.lost ? `, ${row.lost} lost` : ""}), 95% interval ` +
      `${percent(row.low)} to ${percent(row.high)}`;

  function element(parent, name, attributes = {}) {
    const made = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, value);
    parent.appendChild(made);
    return made;
  }
  function text(parent, x, y, words, anchor = "middle", size = 11) {
    const made = element(parent, "text", {x, y, "text-anchor": anchor, "font-size": size});
    made.textContent = words;
    return made;
  }
  function pickable(part, index) {
    part.dataset.index = index;
    part.setAttribute("tabindex", "0");
    part.setAttribute("role", "button");
    part.setAttribute("aria-label", about(rows[index]));
    element(part, "title").textContent = about(rows[index]);
  }

  const width = 640, height = 400;
  const left = 60, right = 20, top = 20, bottom = 60;

  /* Viridis, sampled at 0, 0.1, ..., 1 (dark blue-violet to yellow) and mixed linearly
     between the samples. */
  const VIRIDIS = [[68, 1, 84], [72, 36, 117], [65, 68, 135], [53, 95, 141], [42, 120, 142],
                   [33, 145, 140], [34, 168, 132], [68, 191, 112], [122, 209, 81],
                   [189, 223, 38], [253, 231, 37]];
  function viridis(rate) {
    const at = Math.min(Math.max(rate, 0), 1) * (VIRIDIS.length - 1);
    const low = Math.min(Math.floor(at), VIRIDIS.length - 2), share = at - low;
    return VIRIDIS[low].map((c, i) => Math.round(c + (VIRIDIS[low + 1][i] - c) * share));
  }
  const rgb = (colour) => `rgb(${colour.join(", ")})`;
  /* Dark text on the light end of the scale, white on the dark. */
  const inkOn = (colour) => (0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2] > 140
                             ? "#222" : "#fff");

  function drawLine() {
    /* The success rate against the value: numbers on their own scale, anything else evenly. */
    const xs = rows.map((row, i) => (SWEEP.numeric ? row.x : i));
    const low = Math.min(...xs), high = Math.max(...xs);
    const span = high - low || 1;
    const px = (x) => (rows.length === 1 ? (left + width - right) / 2
                       : left + (x - low) / span * (width - left - right));
    const py = (r) => top + (1 - r) * (height - top - bottom);
    for (const r of [0, 0.25, 0.5, 0.75, 1]) {
      element(chart, "line", {class: "grid-line", x1: left, x2: width - right, y1: py(r),
                              y2: py(r)});
      text(chart, left - 6, py(r) + 4, percent(r).replace(".0%", "%"), "end");
    }
    element(chart, "line", {class: "axis", x1: left, x2: left, y1: top, y2: py(0)});
    element(chart, "line", {class: "axis", x1: left, x2: width - right, y1: py(0), y2: py(0)});
    if (SWEEP.require !== null) {
      element(chart, "line", {class: "clears", x1: left, x2: width - right,
                              y1: py(SWEEP.require), y2: py(SWEEP.require)});
    }
    const upper = rows.map((row, i) => `${px(xs[i]).toFixed(1)},${py(row.high).toFixed(1)}`);
    const lower = rows.map((row, i) => `${px(xs[i]).toFixed(1)},${py(row.low).toFixed(1)}`);
    element(chart, "polygon", {class: "band", points: [...upper, ...lower.reverse()].join(" ")});
    element(chart, "polyline", {
      class: "rate-line",
      points: rows.map((row, i) => `${px(xs[i]).toFixed(1)},${py(row.rate).toFixed(1)}`)
                  .join(" ")});
    rows.forEach((row, i) => {
      text(chart, px(xs[i]), py(0) + 16, row.values[0]);
      const point = element(chart, "circle", {class: "point", cx: px(xs[i]).toFixed(1),
                                              cy: py(row.rate).toFixed(1), r: 6});
      pickable(point, i);
    });
    text(chart, (left + width - right) / 2, height - 16, SWEEP.names[0]);
    text(chart, 16, (top + py(0)) / 2, "success rate", "middle").setAttribute(
      "transform", `rotate(-90 16 ${(top + py(0)) / 2})`);
  }

  function drawHeatMap() {
    /* Rows: the first name's values, top down; columns: the second's, left to right. */
    const ys = [...new Set(rows.map((row) => row.values[0]))];
    const xs = [...new Set(rows.map((row) => row.values[1]))];
    const barWidth = 14, barGap = 14, barLabels = 38;
    const mapRight = right + barGap + barWidth + barLabels;
    const cellWidth = (width - left - mapRight) / xs.length;
    const cellHeight = (height - top - bottom) / ys.length;
    rows.forEach((row, i) => {
      const x = left + xs.indexOf(row.values[1]) * cellWidth;
      const y = top + ys.indexOf(row.values[0]) * cellHeight;
      const colour = viridis(row.rate);
      const cell = element(chart, "rect", {class: "cell", x: x.toFixed(1), y: y.toFixed(1),
                                           width: cellWidth.toFixed(1),
                                           height: cellHeight.toFixed(1), fill: rgb(colour)});
      pickable(cell, i);
      if (cellWidth > 36 && cellHeight > 14) {
        const said = text(chart, x + cellWidth / 2, y + cellHeight / 2 + 4, percent(row.rate));
        said.setAttribute("pointer-events", "none");
        said.setAttribute("fill", inkOn(colour));
      }
    });
    /* The colour bar: the scale from 0% at the bottom to 100% at the top. */
    const barX = width - right - barLabels - barWidth, barTop = top, barBottom = height - bottom;
    const gradient = element(element(chart, "defs"), "linearGradient",
                             {id: "rate-scale", x1: 0, y1: 1, x2: 0, y2: 0});
    VIRIDIS.forEach((colour, i) => element(gradient, "stop", {
      offset: `${(100 * i / (VIRIDIS.length - 1)).toFixed(0)}%`, "stop-color": rgb(colour)}));
    element(chart, "rect", {class: "colour-bar", x: barX, y: barTop, width: barWidth,
                            height: barBottom - barTop, fill: "url(#rate-scale)"});
    for (const r of [0, 0.5, 1]) {
      text(chart, barX + barWidth + 4, barBottom - r * (barBottom - barTop) + 4,
           percent(r).replace(".0%", "%"), "start");
    }
    xs.forEach((value, i) => text(chart, left + (i + 0.5) * cellWidth, height - bottom + 16,
                                  value));
    ys.forEach((value, i) => text(chart, left - 6, top + (i + 0.5) * cellHeight + 4, value,
                                  "end"));
    text(chart, (left + width - mapRight) / 2, height - 16, SWEEP.names[1]);
    text(chart, 16, (height - bottom + top) / 2, SWEEP.names[0]).setAttribute(
      "transform", `rotate(-90 16 ${(height - bottom + top) / 2})`);
  }

  function show(index) {
    const row = rows[index];
    for (const picked of document.querySelectorAll(".picked[data-index]")) {
      picked.classList.remove("picked");
    }
    for (const part of document.querySelectorAll(`[data-index="${index}"]`)) {
      part.classList.add("picked");
    }
    $("picked-title").textContent = about(row);
    const list = $("failing-seeds");
    list.replaceChildren();
    if (row.failing.length === 0) {
      const item = document.createElement("li");
      item.textContent = "No trial of this combination failed.";
      list.appendChild(item);
    }
    for (const failing of row.failing) {
      const item = document.createElement("li");
      item.dataset.seed = failing.seed;
      const said = document.createElement("div");
      said.textContent = `seed ${failing.seed}: ${failing.reason}`;
      const command = document.createElement("code");
      command.textContent = failing.command;
      item.append(said, command);
      list.appendChild(item);
    }
  }

  if (SWEEP.names.length === 1) drawLine();
  else if (SWEEP.names.length === 2) drawHeatMap();

  const picking = (event) => {
    const part = event.target.closest("[data-index]");
    if (part !== null) show(Number(part.dataset.index));
  };
  document.addEventListener("click", picking);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Enter") picking(event);
  });
  for (const row of document.querySelectorAll("#rows tbody tr")) row.setAttribute("tabindex", "0");
})();
