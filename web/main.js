import * as THREE from 'three';
import { readParams } from './params.js';
import { createStage } from './stage.js';
import { openTileset, settled } from './tiles.js';
import { modelSphere, modelCorners, frameModel, placeCamera, fitClipPlanes } from './framing.js';
import { Navigation } from './navigation.js';
import { Appearance } from './appearance.js';
import { TileBounds } from './bounds.js';
import { Hud } from './hud.js';
import { wirePanel } from './panel.js';
import { showMessage } from './message.js';

window.addEventListener('error', (e) => showMessage(`Error: ${e.message}`));
window.addEventListener('unhandledrejection', (e) => showMessage(`Error: ${e.reason && e.reason.message || e.reason}`));

const params = readParams(location.search);
if (!params.tileset) {
  showMessage('No tileset to show: open this page as index.html?tileset=URL-of-tileset.json');
} else {
  start(params);
}

function start(params) {
  document.getElementById('source').textContent = params.tileset;
  const canvas = document.getElementById('canvas');
  const { renderer, scene, camera, sun, fit } = createStage(canvas);
  // Frames are drawn only when something changed: a tile arrived or
  // failed, the camera moved, a control was touched.
  let dirty = true;
  const redraw = () => { dirty = true; };
  const tiles = openTileset(params.tileset, camera, renderer, params.errorTarget, (text) => {
    showMessage(text);
    redraw();
  });
  scene.add(tiles.group);
  const navigation = new Navigation(camera, canvas);
  const appearance = new Appearance();
  const bounds = new TileBounds(tiles);
  const hud = new Hud(document);
  // The live objects, for scripts and the browser's console.
  window.viewer = { tiles, scene, camera, renderer };

  let sphere = null;
  const reframe = () => {
    if (sphere) navigation.setTarget(frameModel(camera, modelCorners(tiles)), sphere.radius);
  };
  const offerColours = wirePanel(document, { tiles, navigation, appearance, bounds, sun, params, redraw, reframe });

  tiles.addEventListener('needs-update', redraw);
  tiles.addEventListener('load-model', ({ scene: model }) => {
    appearance.adopt(model);
    offerColours();
  });
  const size = new THREE.Vector2();
  const lastView = new THREE.Matrix4();
  let firstFullFrame = false;
  let last = performance.now();
  const frame = (now) => {
    requestAnimationFrame(frame);
    navigation.update((now - last) / 1000);
    last = now;
    // Nothing to draw, nor any screen-space error, before the canvas has a size.
    if (canvas.clientWidth === 0 || canvas.clientHeight === 0) return;
    if (canvas.clientWidth !== renderer.getSize(size).x || canvas.clientHeight !== size.y) {
      fit();
      tiles.setResolutionFromRenderer(camera, renderer);
      dirty = true;
    }

    if (!sphere && (sphere = modelSphere(tiles))) {
      const target = params.view ? placeCamera(camera, tiles, params.view) : frameModel(camera, modelCorners(tiles));
      navigation.setTarget(target, sphere.radius);
    }
    camera.updateMatrixWorld();
    if (!camera.matrixWorld.equals(lastView)) {
      lastView.copy(camera.matrixWorld);
      dirty = true;
    }
    if (!dirty) return;
    dirty = false;

    if (sphere) fitClipPlanes(camera, sphere);
    tiles.update();
    renderer.render(scene, camera);
    const complete = settled(tiles);
    hud.show(tiles, renderer, complete);
    if (complete && !firstFullFrame) {
      firstFullFrame = true;
      // Milliseconds since the page was opened.
      hud.firstFullFrame(performance.now());
    }
  };
  requestAnimationFrame(frame);
}
