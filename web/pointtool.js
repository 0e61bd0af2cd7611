import { decimalsFor } from './digits.js';

// A press and release this close together is a click, not a drag that
// turns or pans the view.
const CLICK_PIXELS = 4;

// Clicks on the picture pick points of the model. "point" shows where one
// point is (in the model's frame) and what the scanner recorded there;
// "measure" takes two and shows the distance between them and its three
// components; a third click starts a new measurement. The points are kept
// in the model's frame, so they stay on the model when its up axis turns.
// For a tileset placed on the globe, a point reads in the source system's
// coordinates too, and lengths are in metres.
//   pick(x, y)      the surface under client coordinates (web/picking.js)
//   toWorld(p)      a model point in three.js's world
//   modelSize()     the model's diagonal, to choose the figures shown
export class PointTool {
  constructor(doc, canvas, { pick, toWorld, modelSize, marks, redraw }) {
    Object.assign(this, { pick, toWorld, modelSize, marks, redraw });
    this.cell = (id) => doc.getElementById(id);
    this.mode = 'none';
    this.picked = [];  // { model, colour, confidence }
    this.unit = '';
    this.source = null;
    for (const radio of doc.querySelectorAll('input[name=tool]')) {
      radio.addEventListener('change', () => this.use(radio.value));
    }
    let down = null;
    canvas.addEventListener('pointerdown', (e) => { down = e.button === 0 ? { x: e.clientX, y: e.clientY } : null; });
    canvas.addEventListener('pointerup', (e) => {
      if (down && e.button === 0 && Math.hypot(e.clientX - down.x, e.clientY - down.y) <= CLICK_PIXELS) this.click(e.clientX, e.clientY);
      down = null;
    });
    this.show();
  }

  // A placed tileset: lengths in metres, and the source system's reading
  // of a point (web/place.js).
  placed(source) {
    this.unit = ' m';
    this.source = source;
    this.cell('pick-source').textContent = source.caption;
    source.names.forEach((name, k) => { this.cell(`pick-source-name-${k}`).textContent = name; });
    this.show();
  }

  use(mode) {
    this.mode = mode;
    this.picked = [];
    this.show();
  }

  click(x, y) {
    if (this.mode === 'none') return;
    const hit = this.pick(x, y);
    if (!hit) return;
    const keep = this.mode === 'measure' && this.picked.length === 1 ? 1 : 0;
    this.picked = [...this.picked.slice(0, keep), hit];
    this.show();
  }

  // Readouts and marks, again after the model turned.
  show() {
    const digits = decimalsFor(this.modelSize(), 1e-5);
    const f = (v) => v.toFixed(digits);
    const [a, b] = this.picked;
    this.cell('tool-point').hidden = this.mode !== 'point';
    this.cell('tool-measure').hidden = this.mode !== 'measure';
    this.cell('tool-hint').textContent = { none: '', point: 'click the model', measure: 'click two points of the model' }[this.mode];

    const point = this.mode === 'point' ? a : undefined;
    for (const axis of ['x', 'y', 'z']) this.cell(`pick-${axis}`).textContent = point ? f(point.model[axis]) + this.unit : '–';
    for (const row of this.cell('tool-point').querySelectorAll('.pick-source')) row.hidden = !this.source;
    const read = point && this.source ? this.source.read(point.model) : null;
    for (let k = 0; k < 3; k++) {
      this.cell(`pick-source-${k}`).textContent = read ? read[k].toFixed(this.source.decimals[k]) : '–';
    }
    const colour = point && point.colour;
    this.cell('pick-colour-row').hidden = !colour;
    if (colour) {
      this.cell('pick-colour').textContent = colour.join(' ');
      this.cell('pick-swatch').style.background = `rgb(${colour.join(', ')})`;
    }
    const confidence = point ? point.confidence : null;
    this.cell('pick-confidence-row').hidden = confidence === null;
    if (confidence !== null) this.cell('pick-confidence').textContent = confidence.toFixed(4);

    const measured = this.mode === 'measure' && b;
    const d = measured ? b.model.clone().sub(a.model) : null;
    this.cell('measure-distance').textContent = d ? f(d.length()) + this.unit : '–';
    for (const axis of ['x', 'y', 'z']) this.cell(`measure-d${axis}`).textContent = d ? f(d[axis]) + this.unit : '–';

    this.marks.show(this.mode === 'none' ? [] : this.picked.map((p) => this.toWorld(p.model)), d ? f(d.length()) + this.unit : '');
    this.redraw();
  }
}
