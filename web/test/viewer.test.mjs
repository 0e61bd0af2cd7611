// The viewer in a real browser (Debian's Chromium, software WebGL): what a
// person would see of the tilesets that tests/viewer_tilesets.sh makes.
//   VIEWER_TILESETS   directory of those tilesets
//   VIEWER_ARTEFACTS  where the screenshots go
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { viewerSession, startServer, openPage, waitComplete, frameCount, canvasShot, text, complaints } from './browser.mjs';
import { decodePng } from './png.mjs';
import { silhouette, compareSilhouettes, extent, hueBands, erode } from './pixels.mjs';
import { tilesOf, lookAt } from './views.mjs';
import { DEFAULT_ERROR_TARGET } from '../params.js';
import { CRS, siteCentre, cs2cs } from './terrain.mjs';

const LEVELS_TRIANGLES = 400000; // the mesh of the levels tileset (tests/viewer_tilesets.sh)
const session = viewerSession();
const { url, artefact } = session;
const number = (s) => Number(s.replace(/[^0-9.]/g, ''));

async function shoot(page, name) {
  return decodePng(await canvasShot(page, artefact(name)));
}

test('the demo opens framed in the middle of the picture, in its colours', async (t) => {
  const { page, consoleLines } = await openPage(session.chromium.browser, url('colour'));
  await waitComplete(page);
  const firstFrame = await text(page, '#stat-first-frame');
  t.diagnostic(`first full frame of the demo tileset: ${firstFrame} after opening the page`);
  writeFileSync(artefact('first-frame.txt'), `${firstFrame}\n`);
  await page.screenshot({ path: artefact('demo.png') });

  const img = await shoot(page, 'demo-canvas.png');
  const box = extent(silhouette(img), img.width, img.height);
  // Wholly in view, not touching any edge, centred, and filling the frame.
  assert.ok(box.minX > 0 && box.minY > 0 && box.maxX < img.width - 1 && box.maxY < img.height - 1, JSON.stringify(box));
  assert.ok(Math.abs((box.minX + box.maxX) / 2 - img.width / 2) < 0.05 * img.width, JSON.stringify(box));
  assert.ok(Math.abs((box.minY + box.maxY) / 2 - img.height / 2) < 0.05 * img.height, JSON.stringify(box));
  assert.ok(box.maxX - box.minX > 0.6 * img.height, JSON.stringify(box));
  assert.ok(box.cover > 0.15, JSON.stringify(box));

  assert.equal(await text(page, '#stat-pending'), '0');
  assert.equal(await page.$eval('#loading', (el) => el.hidden), true);
  assert.deepEqual(complaints(consoleLines), []);
  await page.close();
});

test('at the default quality the picture is the full-resolution one, without holes, and far views draw little', async (t) => {
  const tiles = tilesOf(join(session.tilesets, 'levels', 'tileset.json'));
  const root = tiles[0];
  // A leaf on the model's outer side, seen from close by, from a distance
  // that shows a quarter of the model, and from between the two.
  const leaf = tiles.filter((x) => x.leaf).sort((a, b) => b.centre[0] - a.centre[0])[0];
  const views = [
    { name: 'whole', query: '' },
    { name: 'quarter', query: `&view=${lookAt(leaf.centre, root.half * 1.2)}` },
    { name: 'leaf', query: `&view=${lookAt(leaf.centre, leaf.half * 1.2)}` },
    // Between the two: near tiles refine to leaves, farther ones stay stand-ins.
    { name: 'between', query: `&view=${lookAt(leaf.centre, Math.sqrt(leaf.half * root.half) * 1.2)}` },
  ];
  for (const view of views) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url('levels', `&colour=plain${view.query}`));
    const frames = await waitComplete(page);
    const triangles = number(await text(page, '#stat-triangles'));
    const drawn = number(await text(page, '#stat-visible')), standIns = number(await text(page, '#stat-stand-ins'));
    const lod = await shoot(page, `${view.name}-default.png`);

    await page.$eval('#sse', (el) => { el.value = '0'; el.dispatchEvent(new Event('input')); });
    await waitComplete(page, frames);
    assert.equal(await text(page, '#stat-stand-ins'), '0', 'the full render draws leaves only');
    const full = await shoot(page, `${view.name}-full.png`);

    const fullMask = silhouette(full);
    const { model, differ, holes } = compareSilhouettes(silhouette(lod), fullMask, full.width, Math.ceil(DEFAULT_ERROR_TARGET));
    t.diagnostic(`${view.name}: ${drawn} tiles (${standIns} stand-ins), ${triangles} triangles drawn, ${model} model pixels, ` +
      `${(100 * differ).toFixed(3)}% differ, ${(100 * holes).toFixed(3)}% holes`);
    assert.ok(model > 0.05 * fullMask.length, `${view.name}: the model is in the picture`);
    assert.ok(differ <= 0.01, `${view.name}: ${(100 * differ).toFixed(3)}% of the model's pixels differ`);
    assert.ok(holes <= 0.0005, `${view.name}: ${(100 * holes).toFixed(3)}% of the model's pixels are holes`);
    if (view.name === 'whole') assert.ok(triangles <= LEVELS_TRIANGLES / 10, `far view draws ${triangles} triangles`);
    // Where stand-ins meet leaves, cracks would open.
    if (view.name === 'between') assert.ok(standIns > 0 && drawn > standIns, `this view mixes levels: ${drawn} tiles, ${standIns} stand-ins`);
    assert.deepEqual(complaints(consoleLines), []);
    await page.close();
  }
});

// A frame marked complete is the picture for good until something changes:
// a tile arriving after it (the mark came too early) or a frame drawn with
// nothing changed would both draw another frame. The connection is slow, so
// a tile's headers come well before its last byte, and the tiles of a view
// arrive over many frames.
const SLOW = { download: 4e6, upload: 4e6, latency: 20 };
test('the first complete frame is the last one drawn while nothing changes: no tile arrives after it', async (t) => {
  const tiles = tilesOf(join(session.tilesets, 'levels', 'tileset.json'));
  const leaf = tiles.filter((x) => x.leaf).sort((a, b) => b.centre[0] - a.centre[0])[0];
  const cases = [
    // every shard's external tileset, then its tiles, asked for at once
    { name: 'sharded', query: '&sse=0' },
    // stand-ins and leaves of three levels
    { name: 'levels', query: `&view=${lookAt(leaf.centre, Math.sqrt(leaf.half * tiles[0].half) * 1.2)}` },
  ];
  for (const c of cases) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url(c.name, `&colour=plain${c.query}`),
      { watchFrames: true, network: SLOW });
    await waitComplete(page);
    // Long enough for any tile still on its way to arrive and be drawn.
    await new Promise((r) => setTimeout(r, 2000));
    const drawn = await page.evaluate(() => window.framesDrawn);
    t.diagnostic(`${c.name}: ${drawn.join(' ')}`);
    const first = drawn.indexOf('yes');
    assert.ok(first >= 0, `${c.name}: no complete frame recorded`);
    assert.equal(drawn.length - 1 - first, 0, `${c.name}: frames drawn after the first complete one`);
    assert.equal(await text(page, '#stat-pending'), '0');
    assert.deepEqual(complaints(consoleLines), [], c.name);
    await page.close();
  }
});

test('a mesh built in shards and joined under one root draws like the same mesh built whole', async (t) => {
  const pictures = {};
  for (const name of ['sharded', 'colour']) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url(name, '&colour=plain'));
    const frames = await waitComplete(page);
    pictures[name] = await shoot(page, `${name}-whole.png`);
    if (name === 'sharded') {
      // At full resolution every shard's external tileset is loaded and
      // only leaves are drawn.
      await page.$eval('#sse', (el) => { el.value = '0'; el.dispatchEvent(new Event('input')); });
      await waitComplete(page, frames);
      const drawn = number(await text(page, '#stat-visible'));
      t.diagnostic(`sharded at full resolution: ${drawn} tiles, ${await text(page, '#stat-triangles')} triangles drawn`);
      assert.equal(await text(page, '#stat-stand-ins'), '0', 'the full render draws leaves only');
      assert.ok(drawn >= 8, `${drawn} tiles drawn, fewer than the 8 shards`);
      pictures.shardedFull = await shoot(page, 'sharded-full.png');
    }
    assert.deepEqual(complaints(consoleLines), [], name);
    await page.close();
  }
  const whole = silhouette(pictures.colour);
  for (const name of ['sharded', 'shardedFull']) {
    const { model, differ, holes } = compareSilhouettes(silhouette(pictures[name]), whole, pictures.colour.width,
      Math.ceil(DEFAULT_ERROR_TARGET));
    t.diagnostic(`${name} against whole: ${(100 * differ).toFixed(3)}% differ, ${(100 * holes).toFixed(3)}% holes`);
    assert.ok(model > 0.05 * whole.length, 'the model is in the picture');
    assert.ok(differ <= 0.01, `${name}: ${(100 * differ).toFixed(3)}% of the model's pixels differ`);
    assert.ok(holes <= 0.0005, `${name}: ${(100 * holes).toFixed(3)}% of the model's pixels are holes`);
  }
});

// What a viewer pays for compact tiles over a network: the same mesh, plain
// (--no-compress) and compressed (the default), opened over a 4 MB/s link;
// the time to the first full frame at the default quality, as the viewer
// shows it, for each. Reported, not held to a figure: software WebGL on a
// shared machine makes the times vary.
test('the first full frame over a slow link, plain against compressed tiles', async (t) => {
  const times = {};
  for (const name of ['colour', 'compressed']) {
    const { page } = await openPage(session.chromium.browser, url(name), { network: SLOW });
    await waitComplete(page);
    times[name] = await text(page, '#stat-first-frame');
    await page.close();
  }
  const line = `first full frame at the default quality over 4 MB/s: plain ${times.colour}, compressed ${times.compressed}`;
  t.diagnostic(line);
  writeFileSync(artefact('first-frame-slow-link.txt'), `${line}\n`);
  assert.ok(number(times.compressed) > 0 && number(times.colour) > 0, line);
});

test('a tileset written compressed (the default) draws as the same mesh written with --no-compress, at full resolution', async (t) => {
  const drawn = {};
  for (const name of ['colour', 'compressed']) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url(name, '&sse=0&colour=vertex'));
    await waitComplete(page);
    drawn[name] = {
      picture: await shoot(page, `${name}-full-vertex.png`),
      tiles: await text(page, '#stat-visible'),
      standIns: await text(page, '#stat-stand-ins'),
      triangles: await text(page, '#stat-triangles'),
    };
    assert.deepEqual(complaints(consoleLines), [], name);
    await page.close();
  }
  const { colour: plain, compressed } = drawn;
  t.diagnostic(`compressed: ${compressed.tiles} tiles, ${compressed.triangles} triangles drawn`);
  assert.equal(compressed.standIns, '0', 'the full render draws leaves only');
  assert.deepEqual([compressed.tiles, compressed.triangles], [plain.tiles, plain.triangles]);

  const plainMask = silhouette(plain.picture);
  const { model, differ } = compareSilhouettes(silhouette(compressed.picture), plainMask, plain.picture.width, 0);
  // Decoded colours: pixels of the model that differ by more than shading noise.
  let recoloured = 0;
  for (let k = 0; k < plainMask.length; k++) {
    if (!plainMask[k]) continue;
    for (let c = 0; c < 3; c++) {
      if (Math.abs(plain.picture.rgba[4 * k + c] - compressed.picture.rgba[4 * k + c]) > 8) { recoloured++; break; }
    }
  }
  t.diagnostic(`compressed against plain: ${(100 * differ).toFixed(3)}% of the outline differs, ` +
    `${(100 * recoloured / model).toFixed(3)}% of the model's pixels change colour`);
  assert.ok(model > 0.05 * plainMask.length, 'the model is in the picture');
  assert.ok(differ <= 0.001, `${(100 * differ).toFixed(3)}% of the model's pixels differ in outline`);
  assert.ok(recoloured <= 0.001 * model, `${(100 * recoloured / model).toFixed(3)}% of the model's pixels change colour`);
});

// In the page: the tiles and the tile boxes that the last frame drew, as it
// drew them (no world matrix is brought up to date first). A box fits a tile
// when the tile's content lies inside it and no side of it is more than 1.5
// times the content's extent along that side, give or take 1% of the model's
// radius; the tile's box must also be in its level's colour.
async function tileBoxes() {
  const THREE = await import('three');
  const { levelColour } = await import('/bounds.js');
  const { tiles, scene } = window.viewer;
  const shown = (o) => {
    for (; o; o = o.parent) {
      if (!o.visible) return false;
      if (o === scene) return true;
    }
    return false;
  };
  const boxes = [];
  scene.traverse((o) => { if (o.type === 'Box3Helper' && shown(o)) boxes.push(o); });
  const drawn = [...tiles.visibleTiles].filter((tile) => tile.engineData.scene);
  const sphere = new THREE.Sphere();
  tiles.getBoundingSphere(sphere);
  const slack = 0.01 * sphere.radius;

  const fits = (box, tile) => {
    const toBox = box.matrixWorld.clone().invert();
    const content = new THREE.Box3();
    tile.engineData.scene.traverse((mesh) => {
      if (!mesh.isMesh) return;
      if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
      const { min, max } = mesh.geometry.boundingBox;
      const m = toBox.clone().multiply(mesh.matrixWorld);
      for (let k = 0; k < 8; k++) {
        content.expandByPoint(new THREE.Vector3(k & 1 ? max.x : min.x, k & 2 ? max.y : min.y, k & 4 ? max.z : min.z).applyMatrix4(m));
      }
    });
    if (!box.geometry.boundingBox) box.geometry.computeBoundingBox();
    const frame = box.geometry.boundingBox;
    const axes = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()];
    box.matrixWorld.extractBasis(...axes);
    return ['x', 'y', 'z'].every((a, i) => {
      const scale = axes[i].length(), side = (frame.max[a] - frame.min[a]) * scale;
      const inside = content.min[a] * scale >= frame.min[a] * scale - slack && content.max[a] * scale <= frame.max[a] * scale + slack;
      return inside && side <= 1.5 * (content.max[a] - content.min[a]) * scale + slack;
    });
  };
  const unboxed = drawn.filter((tile) => !boxes.some((box) => fits(box, tile) &&
    box.material.color.getHex() === levelColour(tile.internal.depth).getHex()));
  const stray = boxes.filter((box) => !drawn.some((tile) => fits(box, tile)));
  return { tiles: drawn.length, boxes: boxes.length, unboxed: unboxed.map((tile) => tile.content.uri), stray: stray.length };
}

test('tile boxes by level stand where their tiles are, about as large as their content', async (t) => {
  const tiles = tilesOf(join(session.tilesets, 'levels', 'tileset.json'));
  const leaf = tiles.filter((x) => x.leaf).sort((a, b) => b.centre[0] - a.centre[0])[0];
  const cases = [
    // stand-ins beside leaves, each tile placed relative to its parent
    { name: 'levels', query: `&view=${lookAt(leaf.centre, leaf.half * 1.2)}` },
    // leaves of the shards' own tilesets under the joined root
    { name: 'sharded', query: '&sse=0' },
  ];
  for (const c of cases) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url(c.name, `&colour=plain&bounds=1${c.query}`));
    await waitComplete(page);
    await shoot(page, `bounds-${c.name}.png`);
    const found = await page.evaluate(tileBoxes);
    t.diagnostic(`${c.name}: ${JSON.stringify(found)}`);
    assert.ok(found.tiles > 1, `${c.name}: ${found.tiles} tiles drawn`);
    assert.deepEqual(found.unboxed, [], `${c.name}: tiles without a box of their own`);
    assert.equal(found.stray, 0, `${c.name}: boxes around no tile drawn`);
    assert.deepEqual(complaints(consoleLines), [], c.name);
    await page.close();
  }
});

// Shares of the model's pixels by hue band: red, yellow, green, cyan, blue, magenta.
const RED = 0, GREEN = 2, BLUE = 4, MAGENTA = 5;
test('vertex colours and confidences show as colours, plain as grey, and only what the tileset has is offered', async (t) => {
  const cases = [
    { name: 'colour', colour: 'vertex', offers: ['plain', 'vertex'],
      check: ({ bands, grey }) => grey < 0.5 && bands.every((b) => b > 0.02) },
    { name: 'colour', colour: 'plain', offers: ['plain', 'vertex'], check: ({ grey }) => grey > 0.99 },
    // The ramp runs red, yellow, green, blue: never magenta.
    { name: 'confidence', colour: 'confidence', offers: ['plain', 'confidence'],
      check: ({ bands }) => bands[RED] > 0.03 && bands[GREEN] > 0.03 && bands[BLUE] > 0.03 && bands[MAGENTA] < 0.01 },
  ];
  for (const c of cases) {
    const { page } = await openPage(session.chromium.browser, url(c.name, `&colour=${c.colour}`));
    await waitComplete(page);
    const img = await shoot(page, `hues-${c.name}-${c.colour}.png`);
    // Away from the outline, where the background blends in.
    const hues = hueBands(img, erode(silhouette(img), img.width, img.height, 1));
    t.diagnostic(`${c.name} as ${c.colour}: ${JSON.stringify(hues)}`);
    assert.ok(c.check(hues), `${c.name} as ${c.colour}: ${JSON.stringify(hues)}`);
    assert.equal(await page.$eval('#colour', (el) => el.value), c.colour);
    // only the colourings the tileset can fill are offered
    assert.deepEqual(await page.$$eval('#colour option:not([disabled])', (os) => os.map((o) => o.value)), c.offers);
    await page.close();
  }
});

test('the panel and the mouse and keys change the picture as they say', async () => {
  const tiles = tilesOf(join(session.tilesets, 'levels', 'tileset.json'));
  const leaf = tiles.filter((x) => x.leaf).sort((a, b) => b.centre[0] - a.centre[0])[0];
  // Where stand-ins (level 1) and leaves (level 2) are both drawn.
  const distance = Math.sqrt(leaf.half * tiles[0].half) * 1.2;
  const { page } = await openPage(session.chromium.browser, url('levels', `&colour=plain&view=${lookAt(leaf.centre, distance)}`));
  let frames = await waitComplete(page);
  const base = await shoot(page, 'controls-base.png');
  const cover = (img) => extent(silhouette(img), img.width, img.height).cover;
  const changed = (a, b) => compareSilhouettes(silhouette(a), silhouette(b), a.width, 0).differ;
  const relit = (a, b) => {
    let n = 0;
    for (let k = 0; k < a.rgba.length; k += 4) if (Math.abs(a.rgba[k] - b.rgba[k]) > 8) n++;
    return n / (a.width * a.height);
  };
  const darkened = (a, b) => {
    let n = 0;
    for (let k = 0; k < a.rgba.length; k += 4) if (b.rgba[k] + b.rgba[k + 1] + b.rgba[k + 2] - a.rgba[k] - a.rgba[k + 1] - a.rgba[k + 2] > 30) n++;
    return n / (a.width * a.height);
  };
  const setInput = (selector, value) => page.$eval(selector, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input'));
  }, value);
  const steps = [
    { name: 'bounds', act: () => page.click('#bounds'),
      // lines in the colours of the levels drawn here, 1 (yellow) and 2 (green), over the grey model
      check: (img) => { const { bands } = hueBands(img, silhouette(img)); return bands[1] + bands[2] > 1e-4; } },
    { name: 'wireframe', act: async () => { await page.click('#bounds'); await page.click('#wireframe'); },
      // dark edges over the surface, which still hides the background
      check: (img) => compareSilhouettes(silhouette(img), silhouette(base), img.width, 1).holes < 0.001 && darkened(img, base) > 0.1 },
    { name: 'light', act: async () => { await page.click('#wireframe'); await setInput('#light-azimuth', '315'); },
      check: (img) => relit(img, base) > 0.2 },
    { name: 'orbit', act: async () => {
      await page.mouse.move(400, 280); await page.mouse.down();
      await page.mouse.move(250, 280, { steps: 5 }); await page.mouse.up();
    }, check: (img, before) => changed(img, before) > 0.05 },
    { name: 'fly', act: async () => {
      await page.click('input[name=navigation][value=fly]');
      const drawn = await frameCount(page);
      await page.keyboard.down('w');
      await new Promise((r) => setTimeout(r, 300));
      // Flying moves by the time between frames: a busy machine may draw
      // none in 300 ms, so the key stays down until a few frames have moved.
      await page.waitForFunction((n) => Number(document.documentElement.dataset.frames) > n + 3,
        { timeout: 20000, polling: 20 }, drawn);
      await page.keyboard.up('w');
    }, check: (img, before) => cover(img) > cover(before) + 0.01 },  // forward: nearer, larger
  ];
  let before = base;
  for (const step of steps) {
    await step.act();
    frames = await waitComplete(page, frames);
    const img = await shoot(page, `controls-${step.name}.png`);
    assert.ok(step.check(img, before), step.name);
    before = img;
  }
  await page.close();
});

test('a missing or broken tileset or tile gets a message on the page', async () => {
  const cases = [
    { name: 'no-tileset', says: /Could not load the tileset: .*no-tileset\/tileset\.json/ },
    { name: 'bad-json', says: /Could not load the tileset: .*bad-json\/tileset\.json/ },
    { name: 'missing-tile', says: /Could not load a tile: .*missing-tile\/.*\.glb/ },
    { name: 'bad-tile', says: /Could not load a tile: .*bad-tile\/.*\.glb/ },
  ];
  for (const c of cases) {
    const { page } = await openPage(session.chromium.browser, url(c.name));
    await page.waitForSelector('#message:not([hidden])', { timeout: 30000 });
    assert.match(await text(page, '#message'), c.says);
    assert.doesNotMatch(await text(page, '#message'), /other origins/);
    // and the page does not go on looking busy
    await page.waitForSelector('#loading[hidden]', { timeout: 10000 });
    await page.screenshot({ path: artefact(`broken-${c.name}.png`) });
    await page.close();
  }
  const { page } = await openPage(session.chromium.browser, session.server.base);
  assert.match(await text(page, '#message'), /No tileset to show/);
  await page.close();
});

test('a tileset of another origin opens where its server allows it, and where it does not the page says why', async () => {
  // The same tilesets from a second view server (another port, another
  // origin); from a server that sends no Access-Control-Allow-Origin; from
  // a port where nothing answers, which the browser tells apart no better.
  const other = await startServer(session.tilesets);
  const bare = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(readFileSync(join(session.tilesets, 'colour', 'tileset.json')));
  });
  await new Promise((resolve) => bare.listen(0, '127.0.0.1', resolve));
  const silent = createServer();
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const closedPort = silent.address().port;
  await new Promise((resolve) => silent.close(resolve));
  try {
    const { page, consoleLines } = await openPage(session.chromium.browser,
      `${session.server.base}?tileset=${other.base}tiles/colour/tileset.json`);
    await waitComplete(page);
    assert.equal(await page.$eval('#message', (el) => el.hidden), true);
    assert.ok(number(await text(page, '#stat-triangles')) > 0);
    assert.deepEqual(complaints(consoleLines), []);
    await page.close();

    for (const port of [bare.address().port, closedPort]) {
      const there = `http://127.0.0.1:${port}`;
      const { page: refused } = await openPage(session.chromium.browser, `${session.server.base}?tileset=${there}/tileset.json`);
      await refused.waitForSelector('#message:not([hidden])', { timeout: 30000 });
      const says = await text(refused, '#message');
      assert.ok(says.startsWith(`Could not load the tileset: ${there}/tileset.json\nThe browser could not read it`), says);
      assert.ok(says.includes(`the server at ${there} does not allow pages of other origins, such as this one ` +
        `(${session.server.base.replace(/\/$/, '')}), to read its files, or it did not answer`), says);
      assert.match(says, /view DIR.*Access-Control-Allow-Origin: \*/s);
      await refused.screenshot({ path: artefact(`cross-origin-${port === closedPort ? 'closed' : 'refused'}.png`) });
      await refused.close();
    }
  } finally {
    other.stop();
    bare.close();
  }
});

// The tileset in CesiumJS (web/test/cesium.html), its messages and failed
// requests collected, once every tile the view needs is drawn.
async function openCesium(name, query = '') {
  const page = await session.chromium.browser.newPage();
  await page.setViewport({ width: 800, height: 560, deviceScaleFactor: 1 });
  const lines = [];
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  page.on('requestfailed', (r) => lines.push(`error: request failed: ${r.url()}`));
  await page.goto(`${session.server.base}test/cesium.html?tileset=/tiles/${name}/tileset.json${query}`, { waitUntil: 'load' });
  await page.waitForSelector('html[data-loaded=yes]', { timeout: 60000 });
  return { page, lines };
}

test('a second client, CesiumJS, loads and draws the demo tileset, compressed and plain, without complaint', async () => {
  for (const name of ['compressed', 'colour']) {
    const { page, lines } = await openCesium(name);
    const img = decodePng(Buffer.from(await page.screenshot({ path: artefact(`cesium-${name}.png`) })));
    const box = extent(silhouette(img), img.width, img.height);
    assert.ok(box.cover > 0.1, `${name}: the model covers ${(100 * box.cover).toFixed(1)}% of the picture`);
    assert.deepEqual(lines.filter((l) => /^(error|warn)|pageerror/.test(l)), [], name);
    await page.close();
  }
});

test('CesiumJS puts the placed site where its survey says on the globe, upright, and the camera flies to it', async (t) => {
  // Where PROJ (cs2cs) puts the middle of the site's box: octtiles' frame origin.
  const [latitude, longitude, height] = cs2cs(CRS, 'EPSG:4979', [siteCentre()])[0];
  const { page, lines } = await openCesium('placed', '&globe=1');
  const facts = await page.evaluate(() => {
    const { widget, tileset } = window.cesium;
    const { Cartesian3, Cartesian4, Ellipsoid, Matrix4, Math: CMath } = Cesium;
    const onGlobe = (p) => {
      const c = Ellipsoid.WGS84.cartesianToCartographic(p);
      return [CMath.toDegrees(c.latitude), CMath.toDegrees(c.longitude), c.height];
    };
    const m = tileset.root.computedTransform;
    const origin = Matrix4.getTranslation(m, new Cartesian3());
    const up = Cartesian3.fromCartesian4(Matrix4.getColumn(m, 2, new Cartesian4()));
    return {
      centre: onGlobe(tileset.boundingSphere.center), origin: onGlobe(origin),
      upright: Cartesian3.dot(Cartesian3.normalize(up, up), Ellipsoid.WGS84.geodeticSurfaceNormal(origin, new Cartesian3())),
      camera: widget.camera.positionCartographic.height, selected: tileset.statistics.selected,
    };
  });
  t.diagnostic(`${JSON.stringify(facts)}; PROJ: ${latitude}, ${longitude}, ${height}`);
  // Degrees as metres on the ground.
  const apart = ([lat, lon, h]) => [(lat - latitude) * 111320, (lon - longitude) * 111320 * Math.cos(latitude * Math.PI / 180), h - height];
  for (const what of ['centre', 'origin']) {
    const off = apart(facts[what]);
    assert.ok(off.every((v) => Math.abs(v) < 1), `${what}: ${off.map((v) => v.toFixed(3)).join(', ')} m from PROJ's point`);
  }
  assert.ok(facts.upright > 1 - 1e-12, `the frame's z against the ellipsoid's normal: cosine ${facts.upright}`);
  assert.ok(facts.camera > height + 100, `the camera ${facts.camera.toFixed(1)} m above the ellipsoid, the site at ${height.toFixed(1)} m`);
  assert.ok(facts.selected > 0, 'no tile selected');

  // The site against the same view of the globe without it.
  const shown = decodePng(Buffer.from(await page.screenshot({ path: artefact('cesium-placed.png') })));
  await page.evaluate(() => new Promise((resolve) => {
    const { widget, tileset } = window.cesium;
    tileset.show = false;
    let frames = 0;
    const done = widget.scene.postRender.addEventListener(() => { if (++frames === 3) { done(); resolve(); } });
  }));
  const bare = decodePng(Buffer.from(await page.screenshot({ path: artefact('cesium-placed-bare.png') })));
  let differ = 0;
  for (let k = 0; k < shown.rgba.length; k += 4) {
    if ([0, 1, 2].some((c) => Math.abs(shown.rgba[k + c] - bare.rgba[k + c]) > 12)) differ++;
  }
  const share = differ / (shown.width * shown.height);
  t.diagnostic(`the site covers ${(100 * share).toFixed(1)}% of the picture`);
  assert.ok(share > 0.1, `the site changes ${(100 * share).toFixed(1)}% of the picture`);
  assert.deepEqual(lines.filter((l) => /^(error|warn)|pageerror/.test(l)), []);
  await page.close();
});
