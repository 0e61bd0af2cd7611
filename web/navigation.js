import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { FlyControls } from 'three/addons/controls/FlyControls.js';

export const HINTS = {
  orbit: 'drag: turn · right-drag: pan · wheel: zoom',
  fly: 'W/S: forward/back · A/D: sideways · R/F: up/down · Q/E: roll · drag: look',
};

// Orbit about a point, or fly freely; one of them drives the camera.
// (three.js's controls: the renderer's EnvironmentControls pan on drag and
// turn on right-drag, the other way round from orbiting here, and do not fly.)
export class Navigation {
  constructor(camera, element) {
    this.camera = camera;
    this.element = element;
    this.mode = 'orbit';
    this.controls = null;
    this.target = new THREE.Vector3();
    this.scale = 1;
    this.use('orbit');
  }

  // scale: the model's radius, which bounds how slow flying gets.
  setTarget(target, scale) {
    this.target.copy(target);
    this.scale = scale;
    this.use(this.mode);
  }

  use(mode) {
    if (this.controls) this.controls.dispose();
    this.mode = mode;
    if (mode === 'fly') {
      const fly = new FlyControls(this.camera, this.element);
      fly.dragToLook = true;
      fly.rollSpeed = 0.6;
      this.controls = fly;
    } else {
      // Orbit about the point that flying left straight ahead, at the
      // distance of the last orbit centre.
      const ahead = this.camera.getWorldDirection(new THREE.Vector3());
      const distance = this.camera.position.distanceTo(this.target);
      this.target.copy(this.camera.position).addScaledVector(ahead, distance);
      const orbit = new OrbitControls(this.camera, this.element);
      orbit.target.copy(this.target);
      orbit.update();
      this.controls = orbit;
    }
  }

  // The point the camera looks at: the orbit centre, or when flying the
  // point straight ahead at the distance of the last orbit centre.
  lookPoint() {
    if (this.mode !== 'fly') return this.controls.target.clone();
    const ahead = this.camera.getWorldDirection(new THREE.Vector3());
    return this.camera.position.clone().addScaledVector(ahead, this.camera.position.distanceTo(this.target));
  }

  update(seconds) {
    if (this.mode === 'fly') {
      // Slower the nearer the point in view: fine moves close to the
      // surface, quick ones across the whole model.
      const near = this.camera.position.distanceTo(this.target);
      this.controls.movementSpeed = Math.max(near * 0.5, this.scale * 0.01);
      this.controls.update(seconds);
    } else {
      this.controls.update();
    }
  }
}
