import * as THREE from 'three';
import { rampColour } from './ramp.js';

// How tiles are drawn: plain grey, their vertex colours or their confidence
// as a ramp, with or without their triangles' edges over the surface. Every
// tile shares the same few materials, so a change reaches all tiles at once.
// (The renderer's debug plugin draws wireframe only by giving each tile a
// material of its own, which drops the vertex colours and the surface.)
export class Appearance {
  constructor() {
    this.plain = new THREE.MeshStandardMaterial({ color: 0xb4b4b4, roughness: 0.8, metalness: 0 });
    this.coloured = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.8, metalness: 0 });
    // Drawn after the surface (transparent), where the surface is, which is
    // pushed back a little so that the edges win the depth test.
    this.edges = new THREE.MeshBasicMaterial({
      color: 0x0c1014, wireframe: true, transparent: true, opacity: 0.35, depthWrite: false, visible: false,
    });
    // Everything that draws the model, for the clipping planes.
    this.materials = [this.plain, this.coloured, this.edges];
    this.mode = 'plain';
    this.has = { vertex: false, confidence: false };
  }

  // A freshly loaded tile: keeps its recorded colours beside a ramp made
  // from its confidences (both stay among the geometry's attributes, so
  // they are freed with it), gives each mesh its edges, then draws it the
  // current way.
  adopt(scene) {
    const meshes = [];
    scene.traverse((o) => o.isMesh && meshes.push(o));
    for (const mesh of meshes) {
      const g = mesh.geometry;
      if (g.attributes.color) {
        g.setAttribute('recordedColor', g.attributes.color);
        this.has.vertex = true;
      }
      if (g.attributes._confidence) {
        g.setAttribute('confidenceColor', rampAttribute(g.attributes._confidence));
        this.has.confidence = true;
      }
      // The same geometry drawn as lines: three.js counts them as lines, so
      // the triangles drawn stay those of the surface.
      const edges = new THREE.Mesh(g, this.edges);
      edges.isEdgeOverlay = true;
      // Picking finds the surface, whose edges these are.
      edges.raycast = () => {};
      mesh.add(edges);
      this.apply(mesh);
    }
  }

  apply(mesh) {
    if (mesh.isEdgeOverlay) return;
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
    this.edges.visible = on;
    for (const m of [this.plain, this.coloured]) {
      m.polygonOffset = on;
      m.polygonOffsetFactor = 1;
      m.polygonOffsetUnits = 1;
    }
  }
}

// The ramp's sRGB colours as the linear values three.js draws with, so
// that the screen shows the ramp's own colours (and the legend's). Shorts,
// since bytes would merge the dark shades of linear values.
function rampAttribute(confidence) {
  const n = confidence.count;
  const rgb = new Uint16Array(3 * n);
  const c = [0, 0, 0], linear = new THREE.Color();
  for (let i = 0; i < n; i++) {
    rampColour(confidence.getX(i), c);
    linear.setRGB(c[0] / 255, c[1] / 255, c[2] / 255, THREE.SRGBColorSpace);
    rgb[3 * i] = Math.round(linear.r * 65535);
    rgb[3 * i + 1] = Math.round(linear.g * 65535);
    rgb[3 * i + 2] = Math.round(linear.b * 65535);
  }
  return new THREE.BufferAttribute(rgb, 3, true);
}
