import { STOPS } from './ramp.js';

// The confidence ramp's key, over the picture while the ramp is drawn: its
// colours from end to end and the values at the ends.
export class Legend {
  constructor(doc) {
    this.box = doc.getElementById('legend');
    const stops = STOPS.map(([v, [r, g, b]]) => `rgb(${r}, ${g}, ${b}) ${100 * v}%`);
    this.box.querySelector('.ramp').style.background = `linear-gradient(to right, ${stops.join(', ')})`;
    this.box.querySelector('.low').textContent = String(STOPS[0][0]);
    this.box.querySelector('.high').textContent = String(STOPS[STOPS.length - 1][0]);
  }

  show(on) {
    this.box.hidden = !on;
  }
}
