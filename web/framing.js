import * as THREE from 'three';

// The model's bounding sphere in world coordinates, or null before the
// root tile is known.
export function modelSphere(tiles) {
  const sphere = new THREE.Sphere();
  if (!tiles.getBoundingSphere(sphere)) return null;
  return sphere.applyMatrix4(tiles.group.matrixWorld);
}

// The eight corners of the root tile's box in world coordinates, or null
// before the root tile is known.
export function modelCorners(tiles) {
  const box = new THREE.Box3(), matrix = new THREE.Matrix4();
  if (!tiles.getOrientedBoundingBox(box, matrix)) return null;
  matrix.premultiply(tiles.group.matrixWorld);
  const corners = [];
  for (let k = 0; k < 8; k++) {
    corners.push(new THREE.Vector3(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
      k & 4 ? box.max.z : box.min.z).applyMatrix4(matrix));
  }
  return corners;
}

// Looks at the model from above and to the side, from just far enough that
// every corner of its box is in the picture; returns the point to orbit about.
export function frameModel(camera, corners) {
  const centre = new THREE.Vector3();
  for (const c of corners) centre.addScaledVector(c, 1 / corners.length);
  const back = new THREE.Vector3(0.55, 0.6, 0.85).normalize();
  camera.position.copy(centre).add(back);
  camera.lookAt(centre);
  // lookAt turns the camera but leaves its matrix as it was: the last
  // frame's view, or none before the first.
  camera.updateMatrix();
  const right = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 0);
  const up = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 1);
  const tanV = Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2), tanH = tanV * camera.aspect;
  let distance = 0;
  for (const c of corners) {
    const v = c.clone().sub(centre);
    const towards = v.dot(back);
    distance = Math.max(distance, towards + Math.abs(v.dot(right)) / tanH, towards + Math.abs(v.dot(up)) / tanV);
  }
  camera.position.copy(centre).addScaledVector(back, distance * 1.05);
  camera.lookAt(centre);
  return centre;
}

// A view given in the model's frame (eye then target; modelToWorld carries
// that frame into the world); returns the target in world coordinates.
export function placeCamera(camera, modelToWorld, view) {
  const toWorld = (x, y, z) => new THREE.Vector3(x, y, z).applyMatrix4(modelToWorld);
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
