/* replay.js: plays a finished run back on the page that replay.html lays out, drawing with
   table.js (CorvelTable). It expects RUN, the run as plain data:
     view       the table's view (see table.js); the page's #table is its static drawing
     t          [s] the time of each frame: frame 0 is the start, frame k > 0 the k-th step
                kept (every stride-th step of the run)
     x, y, th   [cm], [cm], [rad]: the robot's pose at each frame
     readings   [[raw reading or null, per frame], per sensor of view.sensors]
     rays       [[cm, or null where nothing is within the sensor's range, per frame] for a
                distance sensor, null for a line sensor]
     contacts   [[first, last], ...]: the frames of each stretch of steps in which walls
                stopped or deflected the robot
   The address keeps the moment shown: run.html#t=4.5 opens at 4.5 s, and moving the slider
   or stepping with the keys rewrites it (without adding to the browser's history). */
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const view = RUN.view, n = RUN.t.length, end = RUN.t[n - 1];
  const slider = $("time"), play = $("play"), speed = $("speed"), table = $("table");
  const dash = "\u2013";

  const poses = RUN.t.map((_, k) => ({x: RUN.x[k], y: RUN.y[k], theta: RUN.th[k]}));
  const points = poses.map((pose) => [pose.x, pose.y]);

  /* The path: all of it faint, the part travelled so far on top. */
  const paths = CorvelTable.layer(table, "paths");
  CorvelTable.path(paths, view, points, "path-ahead");
  const travelled = CorvelTable.path(paths, view, points, "path");
  const lengths = CorvelTable.pathLengths(view, points);

  const touching = new Uint8Array(n);
  CorvelTable.contactMarks(CorvelTable.layer(table, "contacts"), view,
                           RUN.contacts.map(([first, last]) => {
                             touching.fill(1, first, last + 1);
                             return {time: RUN.t[first], points: points.slice(first, last + 1)};
                           }));

  const robot = CorvelTable.robot(CorvelTable.layer(table, "robots"), view);
  const labelled = view.sensors.map((sensor, i) => i)
      .filter((i) => view.sensors[i].kind === "distance");
  const labels = CorvelTable.labels(CorvelTable.layer(table, "labels"), labelled.length);

  /* The moment shown, s. Kept apart from the slider, which rounds to its step: at 1x a frame
     of the browser's adds less than a step, and playing would never move on. */
  let now = 0;
  let frame = -1, playing = false, last = 0, written = 0;

  /* Drawing px per screen px on the table drawing, which is shown scaled to fit. */
  function screenUnit() {
    const matrix = table.getScreenCTM();
    return matrix && matrix.a > 0 ? 1 / matrix.a : 1;
  }

  /* The last frame at or before `t`. */
  function frameAt(t) {
    let lo = 0, hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (RUN.t[mid] <= t + 1e-9) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  function shown(reading) {
    return reading === null ? dash : String(reading);
  }

  function show(k) {
    if (k === frame) return;
    frame = k;
    const pose = poses[k];
    const readings = RUN.readings.map((column) => column[k]);
    const rays = RUN.rays.map((column) => (column === null ? null : column[k]));
    /* How far each ray is drawn: to what it meets, or as far as the sensor sees. */
    const reach = view.sensors.map((sensor, i) => (sensor.kind === "distance" && rays[i] === null
                                                   ? sensor.range : rays[i]));
    CorvelTable.showRobot(robot, view, pose, readings, reach);
    CorvelTable.showPathUpTo(travelled, lengths[k]);
    CorvelTable.placeLabels(labels, labelled.map((i) => {
      const sensor = view.sensors[i];
      return {text: `${sensor.name}: ${shown(readings[i])}`,
              ...CorvelTable.rayEnd(view, pose, sensor, reach[i])};
    }), view.viewBox, screenUnit());
    view.sensors.forEach((sensor, i) => {
      $("value" + i).textContent = shown(readings[i]);
      if (sensor.kind === "distance") {
        $("range" + i).textContent = rays[i] === null ? `nothing within ${sensor.range} cm`
                                                      : rays[i].toFixed(1) + " cm";
      }
    });
    $("clock").textContent = RUN.t[k].toFixed(3) + " s";
    $("pose").textContent = pose.x === null ? "no pose"
        : `x ${pose.x.toFixed(2)} cm, y ${pose.y.toFixed(2)} cm, ` +
          `heading ${(pose.theta * 180 / Math.PI).toFixed(1)} deg`;
    $("touch").textContent = touching[k] ? "collision with a wall" : "";
    placeCursor();
  }

  /* The address says the moment shown: replaced, not pushed, so Back leaves the page. */
  function writeAddress() {
    written = performance.now();
    history.replaceState(null, "", "#t=" + now);
  }

  /* The time the address asks for (#t=seconds), within the run; null when it asks none. */
  function addressTime() {
    const match = /^#t=(.*)$/.exec(location.hash);
    const t = match === null ? NaN : Number(match[1]);
    return match === null ? null : Number.isFinite(t) ? Math.min(end, Math.max(0, t)) : 0;
  }

  /* Shows the moment `t`, to the millisecond that the address keeps: the address then opens
     the very frame shown. */
  function seek(t) {
    now = Number(t.toFixed(3));
    slider.value = now;
    show(frameAt(now));
  }

  function tick(time) {
    if (!playing) return;
    /* A frame may carry a time from before the click that started playing. */
    const t = Math.min(end, now + Math.max(0, time - last) / 1000 * Number(speed.value));
    last = time;
    seek(t);
    /* While playing, a few times a second: browsers refuse a flood of address changes. */
    if (time - written > 250) writeAddress();
    if (t >= end) pause(); else requestAnimationFrame(tick);
  }

  function pause() {
    playing = false;
    play.textContent = "Play";
    writeAddress();
  }

  function start() {
    if (now >= end) seek(0);
    playing = true;
    play.textContent = "Pause";
    last = performance.now();
    requestAnimationFrame(tick);
  }

  play.addEventListener("click", () => (playing ? pause() : start()));
  slider.addEventListener("input", () => {
    seek(Number(slider.value));
    writeAddress();
  });
  /* Shows frame k (kept within the run) at its time, and says so in the address: to the
     millisecond where that opens the same frame, else in full (steps shorter than 1 ms). */
  function goToFrame(k) {
    const to = Math.min(n - 1, Math.max(0, k));
    const rounded = Number(RUN.t[to].toFixed(3));
    now = frameAt(rounded) === to ? rounded : RUN.t[to];
    slider.value = now;
    show(to);
    writeAddress();
  }

  /* Whether keys typed at `target` are its own: text goes into a field, and arrows choose in
     a list. */
  function typing(target) {
    if (target.isContentEditable || target.tagName === "TEXTAREA" ||
        target.tagName === "SELECT") {
      return true;
    }
    return target.tagName === "INPUT" &&
           !["range", "checkbox", "radio", "button", "submit", "reset"].includes(target.type);
  }

  /* The keys of a video player: space plays and pauses, Left and Right step a frame (paused),
     Home and End go to the start and the end. Keys held with Ctrl, Alt or Meta stay the
     browser's (Alt+Left goes back). */
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey || typing(event.target)) return;
    switch (event.key) {
      case " ":
        /* A focused button takes space as its own click. */
        if (event.target.tagName === "BUTTON") return;
        playing ? pause() : start();
        break;
      case "ArrowLeft":
      case "ArrowRight":
        if (playing) pause();
        goToFrame(frame + (event.key === "ArrowRight" ? 1 : -1));
        break;
      case "Home":
        goToFrame(0);
        break;
      case "End":
        goToFrame(n - 1);
        break;
      default:
        return;
    }
    /* Not the page's scrolling, nor the focused slider's own step. */
    event.preventDefault();
  });
  window.addEventListener("hashchange", () => {
    const t = addressTime();
    if (t !== null) {
      seek(t);
      writeAddress();
    }
  });

  /* The readings plot, drawn to the pixel size it is given: readings 0 to 1023 up, time in
     seconds across, one trace per sensor. */
  const plot = $("plot");
  const margin = {left: 40, right: 20, top: 24, bottom: 36};
  let across = (t) => t, up = (v) => v;

  /* A round step between time ticks, for about `count` ticks over `span` seconds. */
  function tickStep(span, count) {
    const rough = span / count, power = Math.pow(10, Math.floor(Math.log10(rough)));
    return [1, 2, 5, 10].map((f) => f * power).find((step) => step >= rough);
  }

  function drawPlot() {
    const width = plot.clientWidth, height = plot.clientHeight;
    if (width === 0 || height === 0) return;
    plot.setAttribute("viewBox", `0 0 ${width} ${height}`);
    const left = margin.left, right = width - margin.right;
    const top = margin.top, bottom = height - margin.bottom;
    across = (t) => left + (end > 0 ? t / end : 0) * (right - left);
    up = (v) => bottom - v / 1023 * (bottom - top);

    const grid = $("plot-grid");
    grid.replaceChildren();
    for (const level of [0, 256, 512, 768, 1023]) {
      CorvelTable.element(grid, "line", {class: "grid", x1: left, x2: right, y1: up(level),
                                         y2: up(level)});
      CorvelTable.element(grid, "text", {class: "tick", x: left - 4, y: up(level) + 3.5,
                                         "text-anchor": "end"}).textContent = level;
    }
    const step = end > 0 ? tickStep(end, Math.max(2, Math.floor((right - left) / 80))) : 1;
    const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    for (let i = 0; i * step <= end + 1e-9; ++i) {
      const x = across(i * step);
      CorvelTable.element(grid, "line", {class: "axis", x1: x, x2: x, y1: bottom,
                                         y2: bottom + 4});
      CorvelTable.element(grid, "text", {class: "tick", x, y: bottom + 18,
                                         "text-anchor": "middle"})
          .textContent = (i * step).toFixed(decimals);
    }
    CorvelTable.element(grid, "line", {class: "axis", x1: left, x2: left, y1: top, y2: bottom});
    CorvelTable.element(grid, "line", {class: "axis", x1: left, x2: right, y1: bottom,
                                       y2: bottom});
    const xTitle = $("x-title"), yTitle = $("y-title");
    xTitle.setAttribute("x", (left + right) / 2);
    xTitle.setAttribute("y", height - 4);
    xTitle.setAttribute("text-anchor", "middle");
    yTitle.setAttribute("x", 4);
    yTitle.setAttribute("y", 12);

    RUN.readings.forEach((column, i) => {
      const line = [];
      column.forEach((v, k) => {
        if (v !== null) line.push(`${across(RUN.t[k]).toFixed(1)},${up(v).toFixed(1)}`);
      });
      $("trace" + i).setAttribute("points", line.join(" "));
    });
    const cursor = $("cursor");
    cursor.setAttribute("y1", top);
    cursor.setAttribute("y2", bottom);
    placeCursor();
  }

  function placeCursor() {
    if (frame < 0) return;
    const x = across(RUN.t[frame]);
    $("cursor").setAttribute("x1", x);
    $("cursor").setAttribute("x2", x);
  }

  window.addEventListener("resize", () => {
    drawPlot();
    /* The labels keep their size on the screen: place them again. */
    const shownFrame = frame;
    frame = -1;
    if (shownFrame >= 0) show(shownFrame);
  });
  drawPlot();
  const opening = addressTime();
  if (opening === null) {
    show(0);
  } else {
    seek(opening);
    writeAddress();
  }
})();
