import * as THREE from 'three';
import { decimalsFor } from './digits.js';

const AXES = ['x', 'y', 'z'];
const STEPS = 1000;  // the sliders' range

// Hides the model outside an axis-aligned box of its own frame: for each
// axis, a "from" and a "to" slider across the model's extent. One slider
// moved is a clipping plane, all six a box. Only the sides moved in from
// the model's box become planes, so an unclipped model costs nothing.
export class Clipping {
  constructor(doc, materials, renderer, onChange) {
    this.materials = materials;
    this.onChange = onChange;
    this.model = null;      // the model's box in its own frame
    this.toWorld = new THREE.Matrix4();
    this.planes = [];       // in world coordinates
    renderer.localClippingEnabled = true;
    this.sliders = {};
    for (const axis of AXES) {
      this.sliders[axis] = [doc.getElementById(`clip-${axis}-from`), doc.getElementById(`clip-${axis}-to`)];
      for (const slider of this.sliders[axis]) slider.addEventListener('input', () => this.update());
    }
    this.readout = doc.getElementById('clip-readout');
    doc.getElementById('clip-reset').addEventListener('click', () => {
      for (const axis of AXES) {
        this.sliders[axis][0].value = '0';
        this.sliders[axis][1].value = String(STEPS);
      }
      this.update();
    });
  }

  // The model's box (its own frame) and the matrix from its frame to the world.
  place(box, toWorld) {
    this.model = box.clone();
    this.toWorld.copy(toWorld);
    this.update();
  }

  // The kept box in the model's frame, or null before the model is known.
  kept() {
    if (!this.model) return null;
    const { min, max } = this.model;
    const kept = new THREE.Box3();
    for (const axis of AXES) {
      const [from, to] = this.sliders[axis].map((s) => Number(s.value) / STEPS);
      kept.min[axis] = min[axis] + from * (max[axis] - min[axis]);
      kept.max[axis] = min[axis] + to * (max[axis] - min[axis]);
    }
    return kept;
  }

  update() {
    const kept = this.kept();
    if (!kept) return;
    const planes = [];
    const normalMatrix = new THREE.Matrix3().getNormalMatrix(this.toWorld);
    const texts = [];
    for (const axis of AXES) {
      const [from, to] = this.sliders[axis].map((s) => Number(s.value));
      const normal = new THREE.Vector3();
      // Three.js keeps what lies on a plane's positive side.
      if (from > 0) {
        normal.set(0, 0, 0)[axis] = 1;
        planes.push(new THREE.Plane(normal.clone(), -kept.min[axis]).applyMatrix4(this.toWorld, normalMatrix));
      }
      if (to < STEPS) {
        normal.set(0, 0, 0)[axis] = -1;
        planes.push(new THREE.Plane(normal.clone(), kept.max[axis]).applyMatrix4(this.toWorld, normalMatrix));
      }
      if (from > 0 || to < STEPS) texts.push(`${axis} ${round(kept.min[axis], this.model)} to ${round(kept.max[axis], this.model)}`);
    }
    this.planes = planes;
    for (const m of this.materials) m.clippingPlanes = planes;
    this.readout.textContent = texts.length ? `shows ${texts.join(', ')}` : 'shows the whole model';
    this.onChange();
  }

  // Whether a world point is on the kept side of every plane.
  keeps(point) {
    return this.planes.every((p) => p.distanceToPoint(point) >= 0);
  }
}

// A slider step is a thousandth of the model's extent: no finer figures.
function round(v, box) {
  return v.toFixed(decimalsFor(box.getSize(new THREE.Vector3()).length(), 1e-3));
}
