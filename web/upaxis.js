import * as THREE from 'three';

// The frame the model is shown in, and which of its axes points up on
// screen. A tileset's frame is z-up: octtiles --up turns a y-up scan
// upright in the root transform, and a tileset placed on the globe is shown
// in its site's east-north-up frame (web/place.js). A y-up scan written
// without --up lies on its back until told (&up=y or the control).
//
// three.js is y-up. Each turn carries the chosen axis onto +z as octtiles
// --up does, then z onto three.js's y, so that &up=y shows an older tileset
// just as octtiles --up y would have written it; orbiting, flying and the
// light all turn about the model's vertical. Rows: where three.js's x, y
// and z come from.
const TURNS = {
  z: [1, 0, 0, 0, 0, 1, 0, -1, 0],    // (x, z, -y)
  y: [1, 0, 0, 0, 1, 0, 0, 0, 1],     // (x, y, z)
  x: [0, 0, -1, 1, 0, 0, 0, -1, 0],   // (-z, x, -y)
  '-z': [1, 0, 0, 0, 0, -1, 0, 1, 0], // (x, -z, y)
  '-y': [1, 0, 0, 0, -1, 0, 0, 0, -1], // (x, -y, -z)
  '-x': [0, 0, 1, -1, 0, 0, 0, -1, 0], // (z, -x, -y)
};

// The model's frame to three.js's world with `up` up.
export function upTurn(up) {
  const [a, b, c, d, e, f, g, h, i] = TURNS[up] || TURNS.z;
  return new THREE.Matrix4().set(a, b, c, 0, d, e, f, 0, g, h, i, 0, 0, 0, 0, 1);
}

// Shows the model's frame with `up` up. toTileset carries the model's frame
// into the tileset's (the identity, or a placed tileset's root transform):
// the tiles' group takes it off again. Its translation of millions of
// metres cancels against the tiles' own in double precision, before
// three.js hands the GPU positions relative to the camera.
export function setUp(tiles, up, toTileset) {
  const group = tiles.group;
  upTurn(up).multiply(toTileset.clone().invert()).decompose(group.position, group.quaternion, group.scale);
  group.updateMatrixWorld(true);
}
