import * as THREE from 'three';

// The model's bounding sphere in world coordinates, or null before the
// root tile is known.
export function modelSphere(tiles) {
  const sphere = new THREE.Sphere();
  if (!tiles.getBoundingSphere(sphere)) return null;
  return sphere.applyMatrix4(tiles.group.matrixWorld);
}

// Puts the whole sphere in view from above and to the side, and returns
// the point to orbit about.
export function frameSphere(camera, sphere) {
  const halfV = THREE.MathUtils.degToRad(camera.fov) / 2;
  const halfH = Math.atan(Math.tan(halfV) * camera.aspect);
  const distance = sphere.radius / Math.sin(Math.min(halfV, halfH)) * 1.05;
  const direction = new THREE.Vector3(0.55, 0.6, 0.85).normalize();
  camera.position.copy(sphere.center).addScaledVector(direction, distance);
  camera.lookAt(sphere.center);
  return sphere.center.clone();
}

// A view given in the tileset's own coordinates (eye then target);
// returns the target in world coordinates.
export function placeCamera(camera, tiles, view) {
  const toWorld = (x, y, z) => new THREE.Vector3(x, y, z).applyMatrix4(tiles.group.matrixWorld);
  const target = toWorld(view[3], view[4], view[5]);
  camera.position.copy(toWorld(view[0], view[1], view[2]));
  camera.lookAt(target);
  return target;
}

// Near and far planes that hold the whole model at any distance without
// wasting depth precision.
export function fitClipPlanes(camera, sphere) {
  const d = camera.position.distanceTo(sphere.center);
  const far = d + sphere.radius * 1.01;
  const near = Math.max(d - sphere.radius, far * 1e-4);
  if (near !== camera.near || far !== camera.far) {
    camera.near = near;
    camera.far = far;
    camera.updateProjectionMatrix();
  }
}
