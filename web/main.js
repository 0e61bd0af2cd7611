import * as THREE from 'three';
import { readParams } from './params.js';
import { createStage } from './stage.js';
import { openTileset } from './tiles.js';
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
  // Frames are drawn only when something changed: the renderer judges the
  // tiles, the camera and the resolution (see openTileset); the page itself
  // knows of the first frame, a resized canvas, a failure shown and a
  // control touched.
  let pageChanged = true;
  const redraw = () => { pageChanged = true; };
  const { tiles, changes, settled } = openTileset(params.tileset, camera, renderer, params.errorTarget, (text) => {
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
  const offerColours = wirePanel(document, { tiles, changes, navigation, appearance, bounds, sun, params, redraw, reframe });

  tiles.addEventListener('load-model', ({ scene: model }) => {
    appearance.adopt(model);
    offerColours();
  });
  const size = new THREE.Vector2();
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
      // A new size clears the canvas.
      redraw();
    }

    if (!sphere && (sphere = modelSphere(tiles))) {
      const target = params.view ? placeCamera(camera, tiles, params.view) : frameModel(camera, modelCorners(tiles));
      navigation.setTarget(target, sphere.radius);
    }
    camera.updateMatrixWorld();
    if (sphere) fitClipPlanes(camera, sphere);
    tiles.update();
    if (!changes.changed && !pageChanged) return;
    pageChanged = false;

    renderer.render(scene, camera);
    const complete = settled();
    hud.show(tiles, renderer, complete);
    if (complete && !firstFullFrame) {
      firstFullFrame = true;
      // Milliseconds since the page was opened.
      hud.firstFullFrame(performance.now());
    }
  };
  requestAnimationFrame(frame);
}
