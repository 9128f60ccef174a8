/* live.js: shows a run as it happens, or drives the robot by keyboard, on the page that
   live.html lays out, drawing with table.js (CorvelTable). It expects LIVE, the page's
   settings:
     mode     "run" (a program's run) or "drive" (driving by keyboard)
     strafe   whether the robot can move sideways (mecanum drive)
     view     the table's view (see table.js); the page's #table is its static drawing
   and talks to the corvel-sim that served it, at two addresses beside the page's own:
     events   an event stream (EventSource): first a "page" event, {stream: the stream's
              number}, then snapshots of the world, as JSON
     command  where the page POSTs its commands, as JSON: {pause: true or false},
              {step: true}, {speed: 1, 2, 5, 10 or null (as fast as it goes)},
              {keys: [the keys held: "forward", "back", "left", "right", "strafe-left",
              "strafe-right"]}, {place: {x, y, theta}} (cm, cm, rad: put the robot there),
              {leave: the stream's number} (the page is going away: corvel-sim holds the run
              at once, and ends it unless a page comes back soon, as a reload does)
   A snapshot:
     time      s
     pose      [x cm, y cm, theta rad]
     readings  per sensor of view.sensors, its raw reading (0 to 1023)
     rays      per sensor, how far it sees in cm (distance sensors) or null
     contacts  the collisions with walls so far
     status    "waiting" (for this page), "running", "paused" or "ended"
     paused, speed   the pacing asked for last (speed null: as fast as it goes)
     ended     how the run ended, once it has
     notice    [count, text]: a message for the person at the page, new when count changes
     path      the path's new points: [x, y] cm, or null where the robot was lifted and put
               down elsewhere (a page that opens late gets the whole path, thinned) */
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const view = LIVE.view, table = $("table"), driving = LIVE.mode === "drive";
  const dash = "\u2013";

  /* The readings panel: one row per sensor. */
  view.sensors.forEach((sensor, i) => {
    const row = $("sensors").insertRow();
    const name = document.createElement("th");
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = sensor.colour;
    name.append(swatch, sensor.name);
    row.append(name);
    for (const id of ["value" + i, "range" + i]) {
      const cell = row.insertCell();
      cell.className = "value";
      cell.id = id;
    }
    if (sensor.kind !== "distance") $("range" + i).textContent = "line";
  });

  /* The keys, as the page takes them. */
  const keyHelp = driving
      ? [[["\u2191", "W"], "forward"], [["\u2193", "S"], "back"],
         [["\u2190", "A"], "turn left"], [["\u2192", "D"], "turn right"],
         [["Q", "E"], LIVE.strafe ? "move sideways" : "move sideways (mecanum drive only)"],
         [["Space"], "stop"], [["click"], "put the robot there"],
         [["drag"], "put it there, facing the way dragged"]]
      : [[["Space"], "pause or resume"]];
  for (const [keys, does] of keyHelp) {
    const row = $("keys").insertRow();
    const cell = document.createElement("th");
    for (const key of keys) {
      const kbd = document.createElement("kbd");
      kbd.textContent = key;
      cell.append(kbd, " ");
    }
    row.append(cell);
    row.insertCell().textContent = does;
    if (!LIVE.strafe && keys[0] === "Q") row.className = "unavailable";
  }

  /* The path so far, a polyline from each place the robot was put down. Its points are
     spaced out (thinned, in a long run), so the current piece ends at the robot itself, a
     point that moves with it. */
  const paths = CorvelTable.layer(table, "paths");
  let line = null, tail = false;
  function appendPoint(x, y) {
    const [px, py] = CorvelTable.pixel(view, x, y);
    const at = table.createSVGPoint();
    at.x = px;
    at.y = py;
    line.points.appendItem(at);
  }
  function extendPath(added, pose) {
    if (tail) line.points.removeItem(line.points.numberOfItems - 1);
    tail = false;
    for (const point of added) {
      if (point === null) {
        line = null;
        continue;
      }
      if (line === null) line = CorvelTable.path(paths, view, []);
      appendPoint(...point);
    }
    if (line !== null) {
      appendPoint(pose[0], pose[1]);
      tail = true;
    }
  }

  const robot = CorvelTable.robot(CorvelTable.layer(table, "robots"), view);
  const ghosts = CorvelTable.layer(table, "ghosts");
  const labelled = view.sensors.map((sensor, i) => i)
      .filter((i) => view.sensors[i].kind === "distance");
  const labels = CorvelTable.labels(CorvelTable.layer(table, "labels"), labelled.length);

  /* Drawing px per screen px on the table drawing, which is shown scaled to fit. */
  function screenUnit() {
    const matrix = table.getScreenCTM();
    return matrix && matrix.a > 0 ? 1 / matrix.a : 1;
  }

  function speedName(speed) {
    return speed === null ? "as fast as it goes" : `at ${speed}x real time`;
  }

  let last = null, touched = -Infinity, notice = 0, over = false;

  /* What a distance sensor's ray shows: how far it sees, or that nothing is in its range. */
  function rayText(sensor, ray) {
    /* A ray comes in hundredths of a cm: one that reaches the range met nothing. */
    return ray >= sensor.range - 0.005 ? `nothing within ${sensor.range} cm`
                                       : ray.toFixed(1) + " cm";
  }

  function show(snapshot) {
    extendPath(snapshot.path, snapshot.pose);
    const [x, y, theta] = snapshot.pose;
    const pose = {x, y, theta};
    CorvelTable.showRobot(robot, view, pose, snapshot.readings, snapshot.rays);
    CorvelTable.placeLabels(labels, labelled.map((i) => {
      const sensor = view.sensors[i];
      return {text: `${sensor.name}: ${snapshot.readings[i]}`,
              ...CorvelTable.rayEnd(view, pose, sensor, snapshot.rays[i])};
    }), view.viewBox, screenUnit());
    view.sensors.forEach((sensor, i) => {
      $("value" + i).textContent = String(snapshot.readings[i]);
      if (sensor.kind === "distance") {
        $("range" + i).textContent = rayText(sensor, snapshot.rays[i]);
      }
    });
    $("clock").textContent = snapshot.time.toFixed(3) + " s";
    $("pose").textContent = `x ${x.toFixed(2)} cm, y ${y.toFixed(2)} cm, ` +
                            `heading ${(theta * 180 / Math.PI).toFixed(1)} deg`;
    if (last !== null && snapshot.contacts > last.contacts) touched = performance.now();
    $("touch").textContent = performance.now() - touched < 500 ? "collision with a wall" : "";
    if (snapshot.notice !== null && snapshot.notice[0] !== notice) {
      notice = snapshot.notice[0];
      tell(snapshot.notice[1]);
    }
    const doing = driving ? "driving" : "running";
    $("state").textContent = {
      waiting: "Waiting for the run to start...",
      running: `${doing} ${speedName(snapshot.speed)}`,
      paused: `paused at ${snapshot.time.toFixed(3)} s: Resume, or Step through it`,
      ended: `The run has ended: ${snapshot.ended}. corvel-sim has finished; the page shows ` +
             "where it stopped.",
    }[snapshot.status];
    $("pause").textContent = snapshot.paused ? "Resume" : "Pause";
    const chosen = snapshot.speed === null ? "fastest" : String(snapshot.speed);
    if (document.activeElement !== $("speed")) $("speed").value = chosen;
    last = snapshot;
  }

  let hush = 0;
  function tell(text) {
    $("notice").textContent = text;
    clearTimeout(hush);
    hush = setTimeout(() => ($("notice").textContent = ""), 5000);
  }

  /* The run has ended, or its corvel-sim is gone: nothing more to send. */
  function finish(text) {
    over = true;
    for (const id of ["pause", "step", "speed"]) $(id).disabled = true;
    if (text) $("state").textContent = text;
  }

  const events = new EventSource("events");
  let stream = null;
  events.addEventListener("page", (event) => {
    stream = JSON.parse(event.data).stream;
  });
  events.onmessage = (event) => {
    const snapshot = JSON.parse(event.data);
    show(snapshot);
    if (snapshot.status === "ended") {
      events.close();
      finish();
    }
  };
  events.onerror = () => {
    if (over) return;
    events.close();
    finish("corvel-sim is no longer there: its command has ended.");
  };

  /* Commands go one after another, so that corvel-sim sees them in the order given. */
  let sending = Promise.resolve();
  function send(command) {
    if (over) return;
    sending = sending.then(() => fetch("command", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify(command),
    })).then((answer) => (answer.ok ? null : answer.text().then(tell)))
        .catch(() => null);
  }

  /* Leaving (closing, reloading, navigating away): corvel-sim holds the run at once, rather
     than when it notices the event stream has closed. */
  window.addEventListener("pagehide", () => {
    /* Not `over`: the browser may have cut the event stream short already. */
    if (stream === null) return;
    const body = JSON.stringify({leave: stream});
    if (!navigator.sendBeacon || !navigator.sendBeacon("command", body)) {
      fetch("command", {method: "POST", body, keepalive: true}).catch(() => null);
    }
    events.close();
    stream = null;
  });
  /* Back from the browser's page cache, with its event stream closed: start again. */
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) location.reload();
  });

  function togglePause() {
    send({pause: !(last !== null && last.paused)});
  }

  $("pause").addEventListener("click", togglePause);
  $("step").addEventListener("click", () => send({pause: true, step: true}));
  $("speed").addEventListener("change", () => {
    const value = $("speed").value;
    send({speed: value === "fastest" ? null : Number(value)});
    $("speed").blur();  /* the arrow keys drive the robot, not the list */
  });

  /* Driving by keyboard: the keys held go to corvel-sim whenever they change. */
  const DRIVE_KEYS = {ArrowUp: "forward", w: "forward", ArrowDown: "back", s: "back",
                      ArrowLeft: "left", a: "left", ArrowRight: "right", d: "right",
                      q: "strafe-left", e: "strafe-right"};
  const held = new Set();
  function sendKeys() {
    send({keys: [...new Set([...held].map((key) => DRIVE_KEYS[key]))]});
  }
  function keyName(event) {
    return event.key.length === 1 ? event.key.toLowerCase() : event.key;
  }
  document.addEventListener("keydown", (event) => {
    if (event.target.tagName === "SELECT" || event.ctrlKey || event.altKey || event.metaKey) {
      return;
    }
    if (event.key === " ") {
      event.preventDefault();
      if (event.repeat) return;
      if (driving) {
        held.clear();
        sendKeys();
      } else {
        togglePause();
      }
      return;
    }
    const key = keyName(event);
    if (!driving || !(key in DRIVE_KEYS)) return;
    event.preventDefault();
    if (held.has(key) || (!LIVE.strafe && DRIVE_KEYS[key].startsWith("strafe"))) return;
    held.add(key);
    sendKeys();
  });
  document.addEventListener("keyup", (event) => {
    if (held.delete(keyName(event))) sendKeys();
  });
  /* Keys let go while the page is not looking would drive on: stop instead. */
  window.addEventListener("blur", () => {
    if (held.size > 0) {
      held.clear();
      sendKeys();
    }
  });

  /* Putting the robot down: press where it goes; drag to face the way dragged. */
  if (driving) {
    table.classList.add("placing");
    let press = null, ghost = null;
    const tableAt = (event) => CorvelTable.tablePoint(
        view, ...CorvelTable.drawingPoint(table, event.clientX, event.clientY));
    const drawGhost = () => {
      if (ghost !== null) ghost.remove();
      ghost = CorvelTable.footprint(ghosts, view, press, "ghost");
    };
    table.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || over) return;
      event.preventDefault();  /* a drag places the robot; it selects nothing */
      const [x, y] = tableAt(event);
      press = {x, y, theta: last !== null ? last.pose[2] : view.start.theta,
               from: [event.clientX, event.clientY]};
      table.setPointerCapture(event.pointerId);
      drawGhost();
    });
    table.addEventListener("pointermove", (event) => {
      if (press === null) return;
      const [sx, sy] = press.from;
      if (Math.hypot(event.clientX - sx, event.clientY - sy) < 6) return;
      const [x, y] = tableAt(event);
      press.theta = Math.atan2(y - press.y, x - press.x);
      drawGhost();
    });
    const drop = (placed) => {
      if (press === null) return;
      if (placed) send({place: {x: press.x, y: press.y, theta: press.theta}});
      press = null;
      if (ghost !== null) ghost.remove();
      ghost = null;
    };
    table.addEventListener("pointerup", () => drop(true));
    table.addEventListener("pointercancel", () => drop(false));
  }

  window.addEventListener("resize", () => {
    if (last !== null) show({...last, path: []});
  });
})();
