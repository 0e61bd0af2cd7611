import * as THREE from 'three';

// A colour that lit grey never takes, so scripts can tell model from
// background pixel by pixel.
export const BACKGROUND = new THREE.Color(0x1e3a5f);

// The renderer, camera, scene and lights, sized to the canvas's box.
export function createStage(canvas) {
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
  renderer.setPixelRatio(window.devicePixelRatio);
  const scene = new THREE.Scene();
  scene.background = BACKGROUND;
  const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 1000);

  const sun = new THREE.DirectionalLight(0xffffff, 2.2);
  scene.add(sun, sun.target, new THREE.HemisphereLight(0xffffff, 0x606870, 1.1));

  const fit = () => {
    const { clientWidth: w, clientHeight: h } = canvas;
    renderer.setSize(w, h, false);
    camera.aspect = w / Math.max(h, 1);
    camera.updateProjectionMatrix();
  };
  fit();
  return { renderer, scene, camera, sun, fit };
}

// Points the light from the given azimuth and elevation in degrees; the
// azimuth turns about the vertical axis.
export function aimLight(sun, azimuthDeg, elevationDeg) {
  const a = THREE.MathUtils.degToRad(azimuthDeg), e = THREE.MathUtils.degToRad(elevationDeg);
  sun.position.set(Math.cos(e) * Math.cos(a), Math.sin(e), -Math.cos(e) * Math.sin(a));
  sun.target.position.set(0, 0, 0);
}
