import * as THREE from 'three';
import { rampColour } from './ramp.js';

// How tiles are drawn: plain grey, their vertex colours or their confidence
// as a ramp, filled or as wireframe. Every tile shares one of two
// materials, so a change reaches all tiles at once. (The renderer's debug
// plugin draws wireframe only by giving each tile a material of its own,
// which drops the vertex colours.)
export class Appearance {
  constructor() {
    this.plain = new THREE.MeshStandardMaterial({ color: 0xb4b4b4, roughness: 0.8, metalness: 0 });
    this.coloured = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.8, metalness: 0 });
    this.mode = 'plain';
    this.has = { vertex: false, confidence: false };
  }

  // A freshly loaded tile: keeps its recorded colours beside a ramp made
  // from its confidences (both stay among the geometry's attributes, so
  // they are freed with it), then draws it the current way.
  adopt(scene) {
    scene.traverse((mesh) => {
      if (!mesh.isMesh) return;
      const g = mesh.geometry;
      if (g.attributes.color) {
        g.setAttribute('recordedColor', g.attributes.color);
        this.has.vertex = true;
      }
      if (g.attributes._confidence) {
        g.setAttribute('confidenceColor', rampAttribute(g.attributes._confidence));
        this.has.confidence = true;
      }
      this.apply(mesh);
    });
  }

  apply(mesh) {
    const g = mesh.geometry;
    const source = this.mode === 'vertex' ? g.attributes.recordedColor
      : this.mode === 'confidence' ? g.attributes.confidenceColor : undefined;
    if (source) {
      g.setAttribute('color', source);
      mesh.material = this.coloured;
    } else {
      mesh.material = this.plain;
    }
  }

  setMode(mode, tiles) {
    this.mode = mode;
    tiles.forEachLoadedModel((scene) => scene.traverse((o) => o.isMesh && this.apply(o)));
  }

  setWireframe(on) {
    this.plain.wireframe = this.coloured.wireframe = on;
  }
}

function rampAttribute(confidence) {
  const n = confidence.count;
  const rgb = new Uint8Array(3 * n);
  const c = [0, 0, 0];
  for (let i = 0; i < n; i++) rgb.set(rampColour(confidence.getX(i), c), 3 * i);
  return new THREE.BufferAttribute(rgb, 3, true);
}
