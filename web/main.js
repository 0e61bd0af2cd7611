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
import { setUp, upTurn } from './upaxis.js';
import { placedFrame, sourceReader } from './place.js';
import { Legend } from './legend.js';
import { Clipping } from './clipping.js';
import { pickSurface } from './picking.js';
import { Marks, paintLabel } from './marks.js';
import { PointTool } from './pointtool.js';
import { AddressFollower } from './address.js';
import { wireOpener } from './opener.js';
import { savePicture, pictureName } from './picture.js';
import { decimalsFor } from './digits.js';

window.addEventListener('error', (e) => showMessage(`Error: ${e.message}`));
window.addEventListener('unhandledrejection', (e) => showMessage(`Error: ${e.reason && e.reason.message || e.reason}`));

const params = readParams(location.search);
wireOpener(document, window);
if (!params.tileset) {
  showMessage('No tileset to show: open this page as index.html?tileset=URL-of-tileset.json, ' +
    'or give a tileset\'s URL in the field beside the picture');
} else {
  start(params);
}

function start(params) {
  document.getElementById('source').textContent = params.tileset;
  document.getElementById('open-url').value = params.tileset;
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
  const legend = new Legend(document);
  const bounds = new TileBounds(tiles);
  const hud = new Hud(document);
  const clipping = new Clipping(document, appearance.materials, renderer, redraw);
  const marks = new Marks(scene, document.getElementById('measure-label'));
  const address = new AddressFollower(window);
  // The live objects, for scripts and the browser's console.
  window.viewer = { tiles, scene, camera, renderer };

  // The model's frame (the tileset's own, or a placed tileset's site, once
  // the tileset tells: web/place.js) and its axis that points up: the
  // address's, else z, a tileset frame's up.
  let up = params.up || 'z';
  let toTileset = new THREE.Matrix4(), modelToWorld = null, worldToModel = null;
  const showFrame = () => {
    setUp(tiles, up, toTileset);
    modelToWorld = upTurn(up);
    worldToModel = modelToWorld.clone().invert();
  };
  showFrame();
  document.getElementById('up').value = up;

  // The model's sphere in the world and box in its own frame, once the
  // root tile is known and again when the up axis turns.
  let sphere = null, modelBox = null;
  const placeModel = () => {
    sphere = modelSphere(tiles);
    modelBox = new THREE.Box3().setFromPoints(modelCorners(tiles).map((c) => c.applyMatrix4(worldToModel)));
    clipping.place(modelBox, modelToWorld);
  };
  const modelSize = () => (modelBox ? modelBox.getSize(new THREE.Vector3()).length() : 1);
  const reframe = () => {
    if (sphere) navigation.setTarget(frameModel(camera, modelCorners(tiles)), sphere.radius);
  };
  const toWorld = (p) => p.clone().applyMatrix4(modelToWorld);
  const pointTool = new PointTool(document, canvas, {
    pick: (x, y) => pickSurface(tiles, camera, canvas, x, y, (p) => clipping.keeps(p), worldToModel),
    toWorld, modelSize, marks, redraw,
  });
  tiles.addEventListener('load-root-tileset', ({ tileset }) => {
    const placed = placedFrame(tileset);
    if (!placed) return;
    toTileset = placed.toEarth;
    showFrame();
    pointTool.placed(sourceReader(placed));
  });
  const turnUp = (axis) => {
    up = axis;
    showFrame();
    if (!sphere) return;
    placeModel();
    reframe();
    pointTool.show();
    changes.needsUpdate = true;
  };
  const offerColours = wirePanel(document, {
    tiles, changes, navigation, appearance, legend, bounds, sun, params, redraw, reframe, turnUp,
  });
  document.getElementById('save-picture').addEventListener('click', () => {
    const label = document.getElementById('measure-label');
    savePicture(renderer, scene, camera, pictureName(), (context, scale) => paintLabel(label, canvas, context, scale));
    redraw();
  });

  tiles.addEventListener('load-model', ({ scene: model }) => {
    appearance.adopt(model);
    offerColours();
  });

  // The view in the model's frame, to the model's precision.
  const followAddress = () => {
    const digits = decimalsFor(modelSize(), 1e-6);
    const eye = camera.position.clone().applyMatrix4(worldToModel), target = navigation.lookPoint().applyMatrix4(worldToModel);
    const view = [...eye.toArray(), ...target.toArray()].map((v) => v.toFixed(digits)).join(',');
    const $ = (id) => document.getElementById(id);
    address.follow([
      ['tileset', params.tileset],
      ['view', view],
      ['up', up],
      ['sse', $('sse').value],
      // Until the first tile tells which colourings the tileset has, the
      // control shows plain, which a reload would then keep.
      ['colour', appearance.has.vertex || appearance.has.confidence ? $('colour').value : params.colour],
      ['bounds', $('bounds').checked ? 1 : null],
      ['wireframe', $('wireframe').checked ? 1 : null],
    ]);
  };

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

    if (!sphere && modelSphere(tiles)) {
      placeModel();
      const target = params.view ? placeCamera(camera, modelToWorld, params.view) : frameModel(camera, modelCorners(tiles));
      navigation.setTarget(target, sphere.radius);
    }
    camera.updateMatrixWorld();
    if (sphere) fitClipPlanes(camera, sphere);
    tiles.update();
    if (!changes.changed && !pageChanged) return;
    pageChanged = false;

    renderer.render(scene, camera);
    marks.placeLabel(camera, canvas);
    const complete = settled();
    hud.show(tiles, renderer, complete);
    if (sphere) followAddress();
    if (complete && !firstFullFrame) {
      firstFullFrame = true;
      // Milliseconds since the page was opened.
      hud.firstFullFrame(performance.now());
    }
  };
  requestAnimationFrame(frame);
}
