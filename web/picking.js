import * as THREE from 'three';

// The model's surface under a point of the canvas: the nearest hit on the
// tiles drawn (a tile kept in memory but not drawn is no part of the
// picture) that no clipping plane hides. Returns null where the background
// shows, else
//   world       the point in three.js's world
//   model       the point in the model's frame (toModel: world to it): the
//               viewer's own turn of the up axis taken off, so these are the
//               tileset's coordinates, those of the scan's PLY when octtiles
//               turned nothing (its --offset puts back a plyconvert shift),
//               or for a placed tileset the site's east-north-up frame
//   colour      the recorded colour of the nearest corner of the triangle
//               hit, as the sRGB bytes of the PLY, or null
//   confidence  that corner's confidence, or null
export function pickSurface(tiles, camera, canvas, clientX, clientY, keeps, toModel) {
  const rect = canvas.getBoundingClientRect();
  const ndc = new THREE.Vector2(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
  const raycaster = new THREE.Raycaster();
  raycaster.setFromCamera(ndc, camera);
  const hits = [];
  for (const tile of tiles.visibleTiles) {
    const scene = tile.engineData.scene;
    if (scene) raycaster.intersectObject(scene, true, hits);
  }
  hits.sort((a, b) => a.distance - b.distance);
  const hit = hits.find((h) => h.face && keeps(h.point));
  if (!hit) return null;
  const model = hit.point.clone().applyMatrix4(toModel);
  return { world: hit.point.clone(), model, ...cornerFacts(hit) };
}

// What the scanner recorded at the triangle's corner nearest the hit: the
// tiles store one colour and confidence per vertex, which is what the PLY
// held, rather than a blend that no vertex had.
function cornerFacts({ object, face, point }) {
  const g = object.geometry;
  const local = object.worldToLocal(point.clone());
  const position = g.attributes.position, corner = new THREE.Vector3();
  let nearest = face.a, best = Infinity;
  for (const i of [face.a, face.b, face.c]) {
    const d = corner.fromBufferAttribute(position, i).distanceToSquared(local);
    if (d < best) { best = d; nearest = i; }
  }
  const colours = g.attributes.recordedColor, confidence = g.attributes._confidence;
  return {
    colour: colours ? [colours.getX(nearest), colours.getY(nearest), colours.getZ(nearest)].map(srgbByte) : null,
    confidence: confidence ? confidence.getX(nearest) : null,
  };
}

// The tiles hold linear light (glTF's COLOR_0); the scanner wrote sRGB bytes.
function srgbByte(linear) {
  const v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * Math.pow(linear, 1 / 2.4) - 0.055;
  return Math.round(Math.min(1, Math.max(0, v)) * 255);
}
