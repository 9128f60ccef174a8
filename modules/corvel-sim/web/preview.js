/* preview.js: the scene preview's pointer readout, on the page that preview.html lays out.
   It expects VIEW, the picture's view of the table (see table.js: origin, scale, table), and
   shows the table coordinates under the pointer, in centimetres. */
(() => {
  "use strict";
  const picture = document.querySelector("#preview svg");
  const readout = document.getElementById("pointer");
  const idle = readout.textContent;

  picture.addEventListener("pointermove", (event) => {
    const [x, y] = CorvelTable.tablePoint(
        VIEW, ...CorvelTable.drawingPoint(picture, event.clientX, event.clientY));
    const on = x >= 0 && y >= 0 && x <= VIEW.table.width && y <= VIEW.table.height;
    readout.textContent = `x ${x.toFixed(1)} cm, y ${y.toFixed(1)} cm` +
                          (on ? "" : " (off the table)");
  });
  picture.addEventListener("pointerleave", () => {
    readout.textContent = idle;
  });
})();
