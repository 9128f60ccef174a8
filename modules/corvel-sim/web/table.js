/* table.js: draws what moves on corvel-sim's table drawing (the robot at a pose, its sensors'
   rays and readings, paths, wall contacts, labels), from plain data. Every page inlines it, so
   the pages draw the table alike. It defines one global, CorvelTable, and loads nothing.

   The page holds the static drawing: an <svg> whose viewBox is view.viewBox, with the table,
   its lines and walls and the start footprint drawn in drawing pixels (y down). Python gets
   both from corvel_sim._native.table_view(scene); the replay carries the view as RUN.view.

   view: the table's view
     viewBox  [x, y, width, height]: the drawing's extent, px
     scale    px per table centimetre
     origin   [px, py]: where the table's point (0, 0) lands (table y points up, drawing y down)
     robot    {body: [[x, y] x 4], heading: [[x, y], [x, y]]}: the footprint's corners and its
              heading mark, cm in the robot's frame (x ahead, y to its left) from the pose point
     sensors  [{port, name, kind: "distance" or "line", mount: [x, y] (cm, robot's frame),
               angle (rad, from the heading), range (cm), colour: "#rrggbb"}], by port
   pose       {x, y, theta}: cm and rad on the table
   points     [[x, y], ...]: cm on the table
   readings   per sensor of view.sensors, its raw reading (0 to 1023) or null
   rays       per sensor of view.sensors, how far it sees in cm (distance sensors) or null
   marks      [{time, points}]: stretches of a path along which walls stopped or deflected the
              robot, each from the time (s) it begins
   labels     [{text, anchor: [px, py], direction}]: text beside a point of the drawing; the
              side to try first is `direction` (rad, counter-clockwise from the table's x axis)
   bounds     [x, y, width, height]: where labels must stay, px (usually view.viewBox)
*/
const CorvelTable = (() => {
  "use strict";

  /* Table centimetres to drawing pixels. */
  function pixel(view, x, y) {
    return [view.origin[0] + x * view.scale, view.origin[1] - y * view.scale];
  }

  /* Drawing pixels to table centimetres: the inverse of pixel(). */
  function tablePoint(view, px, py) {
    return [(px - view.origin[0]) / view.scale, (view.origin[1] - py) / view.scale];
  }

  /* The point of drawing `svg`, in its pixels, under the screen point (clientX, clientY) that
     a pointer event gives. */
  function drawingPoint(svg, clientX, clientY) {
    const point = new DOMPoint(clientX, clientY).matrixTransform(svg.getScreenCTM().inverse());
    return [point.x, point.y];
  }

  /* The table point at robot-frame point [u, v] (cm) of a robot at `pose`. */
  function onTable(pose, [u, v]) {
    const c = Math.cos(pose.theta), s = Math.sin(pose.theta);
    return [pose.x + u * c - v * s, pose.y + u * s + v * c];
  }

  /* A new child of `parent` with the given attributes, in the parent's namespace. */
  function element(parent, tag, attributes = {}) {
    const made = document.createElementNS(parent.namespaceURI, tag);
    for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
    parent.appendChild(made);
    return made;
  }

  /* A group on top of everything `svg` holds so far: the layer for one kind of mark. */
  function layer(svg, cls) {
    return element(svg, "g", {class: cls});
  }

  /* Table points as the points attribute of a polyline or polygon. */
  function pointList(view, points) {
    return points.map(([x, y]) => pixel(view, x, y).map((v) => v.toFixed(2)).join(","))
        .join(" ");
  }

  /* A polyline through table points, of class `cls`. */
  function path(parent, view, points, cls = "path") {
    return element(parent, "polyline", {class: cls, points: pointList(view, points)});
  }

  /* Length along the polyline path() draws, px, from its first point to each of its points. */
  function pathLengths(view, points) {
    const out = [];
    let total = 0, last = null;
    for (const [x, y] of points) {
      const here = pixel(view, x, y);
      if (last !== null) total += Math.hypot(here[0] - last[0], here[1] - last[1]);
      out.push(total);
      last = here;
    }
    return out;
  }

  /* Shows the first `length` px of a polyline that path() drew; the rest is not drawn. */
  function showPathUpTo(line, length) {
    line.setAttribute("stroke-dasharray", `${length.toFixed(2)} 1e9`);
  }

  /* The robot's footprint at `pose` with its heading mark, as a group of class `cls`. */
  function footprint(parent, view, pose, cls = "footprint") {
    const group = element(parent, "g", {class: cls});
    element(group, "polygon",
            {points: pointList(view, view.robot.body.map((p) => onTable(pose, p)))});
    const [from, to] = view.robot.heading.map((p) => pixel(view, ...onTable(pose, p)));
    element(group, "line", {x1: from[0], y1: from[1], x2: to[0], y2: to[1]});
    return group;
  }

  /* The robot with its sensors (a ray per distance sensor, a dot per line sensor), for
     showRobot() to place. Ids: prefix + "robot", prefix + "ray" + i and prefix + "dot" + i, for
     sensor i of view.sensors. */
  function robot(parent, view, prefix = "") {
    const group = element(parent, "g", {class: "robot", id: prefix + "robot"});
    element(group, "polygon", {class: "body", points: view.robot.body.map((p) => p.join(","))
        .join(" ")});
    const [from, to] = view.robot.heading;
    element(group, "line", {class: "heading", x1: from[0], y1: from[1], x2: to[0], y2: to[1]});
    const parts = view.sensors.map((sensor, i) => {
      const [mx, my] = sensor.mount;
      return sensor.kind === "distance"
          ? element(group, "line", {class: "ray", id: `${prefix}ray${i}`, x1: mx, y1: my,
                                    x2: mx, y2: my, stroke: sensor.colour})
          : element(group, "circle", {class: "line-sensor", id: `${prefix}dot${i}`, cx: mx,
                                      cy: my, r: 4 / view.scale, stroke: sensor.colour,
                                      fill: "#fff"});
    });
    return {group, parts};
  }

  /* Puts the robot that robot() drew at `pose`: each ray as long as `rays` says, each line
     sensor dark when it reads 0 (on tape). */
  function showRobot(drawn, view, pose, readings, rays) {
    const c = Math.cos(pose.theta), s = Math.sin(pose.theta), m = view.scale;
    const [px, py] = pixel(view, pose.x, pose.y);
    /* Robot frame (x ahead, y left) to drawing pixels (y down): rotate, scale, flip y. */
    drawn.group.setAttribute("transform",
                             `matrix(${m * c} ${-m * s} ${-m * s} ${-m * c} ${px} ${py})`);
    view.sensors.forEach((sensor, i) => {
      const part = drawn.parts[i];
      if (sensor.kind === "distance") {
        const d = rays[i] === null ? 0 : rays[i];
        part.setAttribute("x2", sensor.mount[0] + d * Math.cos(sensor.angle));
        part.setAttribute("y2", sensor.mount[1] + d * Math.sin(sensor.angle));
      } else {
        part.setAttribute("fill", readings[i] === 0 ? "#222" : "#fff");
      }
    });
  }

  /* Where a distance sensor's ray ends on the drawing, `d` cm from the sensor of a robot at
     `pose`, and which way it points: the anchor and direction of its label. */
  function rayEnd(view, pose, sensor, d) {
    const direction = sensor.angle + pose.theta;
    const [sx, sy] = onTable(pose, sensor.mount);
    const reach = d === null ? 0 : d;
    return {anchor: pixel(view, sx + reach * Math.cos(direction), sy + reach * Math.sin(direction)),
            direction};
  }

  /* Marks the stretches along which walls stopped or deflected the robot: each drawn thick
     along the path, its beginning a dot that names its time. */
  function contactMarks(parent, view, marks) {
    for (const mark of marks) {
      if (mark.points.length > 1) path(parent, view, mark.points, "contact-path");
      const [cx, cy] = pixel(view, ...mark.points[0]);
      const dot = element(parent, "circle", {class: "contact", cx: cx.toFixed(2),
                                             cy: cy.toFixed(2), r: 5});
      element(dot, "title").textContent = `collisions with a wall from ${mark.time} s`;
    }
  }

  /* Label placement: boxes are {left, top, right, bottom} in drawing pixels. The same rule as
     the SVG picture's (LabelPlacement.cpp), with boxes measured instead of estimated. */
  const GAP = 4;      /* px between a label and its anchor */
  const PAD = 3;      /* px between a label's text and its box */
  const LEADER = 10;  /* px from the anchor beyond which a line leads to the label */

  /* Whether two boxes share some interior; boxes that only touch do not. */
  function overlaps(a, b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }

  /* Whether `box` lies inside `frame`, edges included. */
  function within(box, frame) {
    return box.left >= frame.left && box.right <= frame.right && box.top >= frame.top &&
           box.bottom <= frame.bottom;
  }

  /* Where a box of `length` goes along one axis from the anchor at `at`, given how far its
     side points along that axis (`towards`, -1 to 1): `gap` beyond, flush, or centred. */
  function boxStart(at, length, towards, gap) {
    if (towards > 0.6) return at + gap;
    if (towards > 0.2) return at;
    if (towards < -0.6) return at - gap - length;
    if (towards < -0.2) return at - length;
    return at - length / 2;
  }

  /* A width x height box on side k of `anchor`: side k lies at k x 22.5 degrees
     counter-clockwise from east as seen on the drawing (0 east, 4 north, 8 west, 12 south). */
  function beside([ax, ay], width, height, k, gap) {
    const angle = k * Math.PI / 8;
    const left = boxStart(ax, width, Math.cos(angle), gap);
    const top = boxStart(ay, height, -Math.sin(angle), gap);
    return {left, top, right: left + width, bottom: top + height};
  }

  /* The sides 0 to 15, nearest to `direction` (rad) first. Angles that differ by rounding
     alone count as equal: ties keep the sides' order. */
  function sides(direction) {
    const off = (k) => Math.abs(Math.atan2(Math.sin(k * Math.PI / 8 - direction),
                                           Math.cos(k * Math.PI / 8 - direction)));
    return Array.from({length: 16}, (_, k) => k).sort((a, b) => {
      const difference = off(a) - off(b);
      return Math.abs(difference) > 1e-9 ? difference : a - b;
    });
  }

  /* The nearest box to `anchor` on a grid of half its height over `frame` (right and bottom
     edges included) that overlaps none of `taken` and keeps `gap` off the anchor; nearest by
     the distance to the box, then to its centre, then top, then left. Null when none is free. */
  function nearestFree([ax, ay], width, height, taken, frame, gap) {
    const offsets = (from, to, length) => {
      const out = [];
      for (let at = from; at + length <= to; at += height / 2) out.push(at);
      if (to - length >= from) out.push(to - length);
      return out;
    };
    let best = null, bestEdge = 0, bestCentre = 0;
    for (const top of offsets(frame.top, frame.bottom, height)) {
      for (const left of offsets(frame.left, frame.right, width)) {
        const box = {left, top, right: left + width, bottom: top + height};
        const edge = Math.hypot(Math.max(left - ax, 0, ax - box.right),
                                Math.max(top - ay, 0, ay - box.bottom));
        const centre = Math.hypot(left + width / 2 - ax, top + height / 2 - ay);
        const nearer = best === null || edge < bestEdge ||
                       (edge === bestEdge && centre < bestCentre);
        if (nearer && edge >= gap && !taken.some((other) => overlaps(box, other))) {
          best = box;
          bestEdge = edge;
          bestCentre = centre;
        }
      }
    }
    return best;
  }

  /* Where a label goes: the first of its 16 sides at `gap`, nearest to `direction` first, that
     overlaps none of `taken` and stays inside `frame`; else the nearest free box on the grid;
     null when neither finds room. */
  function placeLabel(anchor, width, height, direction, taken, frame, gap = GAP) {
    for (const k of sides(direction)) {
      const box = beside(anchor, width, height, k, gap);
      if (within(box, frame) && !taken.some((other) => overlaps(box, other))) return box;
    }
    return nearestFree(anchor, width, height, taken, frame, gap);
  }

  /* `count` labels (a box, a text and a leader line each) in `parent`, for placeLabels(). */
  function labels(parent, count) {
    return Array.from({length: count}, () => {
      const group = element(parent, "g", {class: "label"});
      return {group, leader: element(group, "line", {class: "label-leader"}),
              box: element(group, "rect", {class: "label-box", rx: 2}),
              text: element(group, "text")};
    });
  }

  /* Writes each item's text into a label that labels() made and places it, in order, where it
     overlaps no label placed before it and stays within `bounds`. Where the drawing has no
     room left a label goes to its first side, moved inside. `unit`: drawing px per screen px,
     for a drawing shown scaled (labels keep their size on the screen). Returns the boxes. */
  function placeLabels(made, items, bounds, unit = 1) {
    const [x, y, width, height] = bounds;
    const frame = {left: x, top: y, right: x + width, bottom: y + height};
    const gap = GAP * unit, pad = PAD * unit;
    const taken = [];
    made.forEach((label, i) => {
      const item = items[i];
      label.group.style.display = item ? "" : "none";
      if (!item) return;
      label.text.textContent = item.text;
      label.text.style.fontSize = `${12 * unit}px`;
      label.text.setAttribute("x", 0);
      label.text.setAttribute("y", 0);
      const measured = label.text.getBBox();
      const w = measured.width + 2 * pad, h = measured.height + 2 * pad;
      let box = placeLabel(item.anchor, w, h, item.direction, taken, frame, gap);
      if (box === null) {
        const first = beside(item.anchor, w, h, sides(item.direction)[0], gap);
        const left = Math.min(Math.max(first.left, frame.left), frame.right - w);
        const top = Math.min(Math.max(first.top, frame.top), frame.bottom - h);
        box = {left, top, right: left + w, bottom: top + h};
      }
      taken.push(box);
      label.text.setAttribute("x", (box.left + pad - measured.x).toFixed(2));
      label.text.setAttribute("y", (box.top + pad - measured.y).toFixed(2));
      for (const [name, value] of [["x", box.left], ["y", box.top], ["width", w],
                                   ["height", h]]) {
        label.box.setAttribute(name, value.toFixed(2));
      }
      /* A label pushed away from its anchor gets a line back to it. */
      const [ax, ay] = item.anchor;
      const nx = Math.min(Math.max(ax, box.left), box.right);
      const ny = Math.min(Math.max(ay, box.top), box.bottom);
      const far = Math.hypot(nx - ax, ny - ay) > LEADER * unit;
      label.leader.style.display = far ? "" : "none";
      if (far) {
        for (const [name, value] of [["x1", ax], ["y1", ay], ["x2", nx], ["y2", ny]]) {
          label.leader.setAttribute(name, value.toFixed(2));
        }
      }
    });
    return taken;
  }

  return {pixel, tablePoint, drawingPoint, onTable, element, layer, pointList, path,
          pathLengths, showPathUpTo, footprint, robot, showRobot, rayEnd, contactMarks, overlaps,
          within, beside, sides, nearestFree, placeLabel, labels, placeLabels};
})();
