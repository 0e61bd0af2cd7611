// The viewer's tools in a real browser, driven as a person would (clicks,
// drags, keys), checked on screen or in what the page shows: the up axis,
// picking a point, measuring, clipping, saving the picture, the address that
// follows the view, opening another tileset, the confidence legend and the
// wireframe over the surface. They open the figure (web/test/figure.mjs): a
// y-up scan at map coordinates whose every vertex is known; and a site placed
// on the globe (web/test/terrain.mjs), whose vertices PROJ's cs2cs carries
// onto it apart from the viewer.
//   VIEWER_TILESETS   directory of the tilesets tests/viewer_tilesets.sh makes
//   VIEWER_ARTEFACTS  where the screenshots go
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { viewerSession, openPage, waitComplete, canvasShot, text, complaints } from './browser.mjs';
import { decodePng } from './png.mjs';
import { silhouette, compareSilhouettes, extent } from './pixels.mjs';
import { tilesOf } from './views.mjs';
import { figure, BASE, PARTS } from './figure.mjs';
import { CRS, vertexAt, siteCentre, cs2cs } from './terrain.mjs';
import { STOPS } from '../ramp.js';

const session = viewerSession();
const { url, artefact } = session;
const number = (s) => Number(s.replace(/[^0-9.-]/g, ''));
const shoot = async (page, name) => decodePng(await canvasShot(page, artefact(name)));

// The figure's vertices, and its box's centre in the tileset's frame.
const { vertices, triangles } = figure();
const CENTRE = tilesOf(join(session.tilesets, 'figure', 'tileset.json'))[0].centre;
const sub = (a, b) => a.map((v, i) => v - b[i]);
const dot = (a, b) => a.reduce((s, v, i) => s + v * b[i], 0);
const norm = (a) => Math.sqrt(dot(a, a));
const viewParam = (eye, target) => [...eye, ...target].map((v) => v.toFixed(6)).join(',');

// Close to the front of the body, from above and to the side (whichever
// axis is up); and the whole figure straight from the front (y up), level
// with the middle of its box, so that the planes through the middle along x
// and along y cut the picture into halves.
const CLOSE_TARGET = [BASE[0], BASE[1] + 0.8, BASE[2] + 0.5];
const CLOSE = viewParam(CLOSE_TARGET.map((t, i) => t + [1.0, 1.2, 3.1][i]), CLOSE_TARGET);
const FRONT = viewParam([CENTRE[0], CENTRE[1], CENTRE[2] + 7.5], CENTRE);

// Where the camera is (in the tileset's frame) and how large a pixel is.
async function cameraFacts(page) {
  return page.evaluate(async () => {
    const THREE = await import('three');
    const { tiles, camera, renderer } = window.viewer;
    const eye = camera.position.clone().applyMatrix4(tiles.group.matrixWorld.clone().invert());
    return { eye: eye.toArray(), fov: camera.fov, height: renderer.domElement.clientHeight };
  });
}

// The size on the surface of one pixel at `distance` from the camera.
const pixelAt = (facts, distance) => 2 * distance * Math.tan((facts.fov * Math.PI) / 360) / facts.height;

// Whether the segment from a to b passes through the part's ellipsoid
// (grown by 2%, as the mesh's flat faces lie within it).
function meets(a, b, part) {
  const scale = (p) => p.map((v, i) => (v - BASE[i] - part.centre[i]) / (part.radii[i] * 1.02));
  const o = scale(a), d = sub(scale(b), o);
  const A = dot(d, d), B = 2 * dot(o, d), C = dot(o, o) - 1;
  const disc = B * B - 4 * A * C;
  if (disc < 0) return false;
  const [t0, t1] = [(-B - Math.sqrt(disc)) / (2 * A), (-B + Math.sqrt(disc)) / (2 * A)];
  return t1 > 0 && t0 < 1;
}

// Vertices the camera sees face on (each part is convex, so a vertex facing
// the camera is hidden only by another part), with where they are on the
// page, at least 30 pixels inside the canvas.
async function visibleVertices(page, facts) {
  const facing = vertices.filter((v) => {
    const to = sub(facts.eye, v.position);
    return dot(v.normal, to) / norm(to) > 0.7 && PARTS.every((q) => q === v.part || !meets(facts.eye, v.position, q));
  });
  const screen = await onScreen(page, facing.map((v) => v.position));
  return facing.map((v, k) => ({ ...v, screen: screen[k] })).filter((v) => v.screen);
}

// Where points of the tileset's coordinates are on the page, or null for
// those less than 30 pixels inside the canvas.
async function onScreen(page, points) {
  return page.evaluate(async (points) => {
    const THREE = await import('three');
    const { tiles, camera, renderer } = window.viewer;
    const rect = renderer.domElement.getBoundingClientRect();
    return points.map((p) => {
      const v = new THREE.Vector3(...p).applyMatrix4(tiles.group.matrixWorld).project(camera);
      const x = (v.x + 1) / 2 * rect.width, y = (1 - v.y) / 2 * rect.height;
      return x > 30 && y > 30 && x < rect.width - 30 && y < rect.height - 30 ? { x: rect.left + x, y: rect.top + y } : null;
    });
  }, points);
}

// After a click: the readout once it shows something other than `before`.
async function readoutAfter(page, id, before) {
  await page.waitForFunction((i, b) => document.getElementById(i).textContent !== b, { timeout: 5000 }, id, before);
  return text(page, `#${id}`);
}

async function pickedPoint(page) {
  const shown = {};
  for (const axis of ['x', 'y', 'z']) shown[axis] = number(await text(page, `#pick-${axis}`));
  return [shown.x, shown.y, shown.z];
}

test('the tileset\'s frame is z-up, the address or the control turns another axis up', async (t) => {
  // The figure is more than twice as tall as wide along its y: upright on
  // screen only when its y is up, whichever axis of the tileset that is.
  const pictures = {};
  const upright = async (page, name) => {
    pictures[name] = await shoot(page, `up-${name}.png`);
    const box = extent(silhouette(pictures[name]), pictures[name].width, pictures[name].height);
    return (box.maxY - box.minY) / (box.maxX - box.minX);
  };
  const cases = [
    // written without --up: the tileset's z is the scan's, and the figure
    // lies on its back until its y is chosen
    { name: 'figure', query: '', up: 'z', upright: false, then: 'y' },
    // written with --up y: the root transform stood it up, and the viewer
    // must not turn it again; drawn as the one above turned by hand
    { name: 'figure-up-y', query: '', up: 'z', upright: true, like: 'figure-y' },
    // the address wins: the tileset's -y is the scan's z
    { name: 'figure-up-y', query: '&up=-y', up: '-y', upright: false },
  ];
  for (const c of cases) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url(c.name, c.query));
    let frames = await waitComplete(page);
    const label = `${c.name}${c.query}`;
    assert.equal(await page.$eval('#up', (el) => el.value), c.up, label);
    const ratio = await upright(page, `${c.name}-${c.up}`);
    t.diagnostic(`${label}: height/width ${ratio.toFixed(2)} with ${c.up} up`);
    assert.ok(c.upright ? ratio > 1.5 : ratio < 1, `${label}: height/width ${ratio.toFixed(2)} with ${c.up} up`);
    if (c.like) {
      const { differ } = compareSilhouettes(silhouette(pictures[`${c.name}-${c.up}`]), silhouette(pictures[c.like]),
        pictures[c.like].width, 1);
      assert.ok(differ < 0.002, `${label}: the outline differs from ${c.like}'s in ${(100 * differ).toFixed(3)}%`);
    }
    if (c.then) {
      await page.select('#up', c.then);
      frames = await waitComplete(page, frames);
      const turned = await upright(page, `${c.name}-${c.then}`);
      assert.ok(turned > 1.5, `${label}: height/width ${turned.toFixed(2)} after choosing ${c.then} up`);
      await page.waitForFunction((up) => new URLSearchParams(location.search).get('up') === up, { timeout: 5000 }, c.then);
    }
    assert.deepEqual(complaints(consoleLines), [], label);
    await page.close();
  }
});

test('a click picks the model\'s point: the coordinates of the scan\'s PLY, and its colour or confidence', async (t) => {
  const cases = [
    // z up: the viewer turns the model, and must turn the point back. The
    // colour is the PLY's sRGB bytes, which the tile holds as linear light.
    { name: 'figure', up: 'z', recorded: async (page, v) => {
      assert.equal(await page.$eval('#pick-colour-row', (el) => el.hidden), false);
      assert.equal(await text(page, '#pick-colour'), v.colour.join(' '));
      assert.equal(await page.$eval('#pick-confidence-row', (el) => el.hidden), true);
    } },
    { name: 'figure-confidence', up: 'y', recorded: async (page, v) => {
      assert.equal(await page.$eval('#pick-colour-row', (el) => el.hidden), true);
      assert.ok(Math.abs(number(await text(page, '#pick-confidence')) - v.confidence) <= 6e-5,
        `confidence ${await text(page, '#pick-confidence')}, the PLY's ${v.confidence}`);
    } },
  ];
  for (const c of cases) {
    const { page, consoleLines } = await openPage(session.chromium.browser, url(c.name, `&up=${c.up}&sse=0&view=${CLOSE}`));
    await waitComplete(page);
    await page.click('input[name=tool][value=point]');
    const facts = await cameraFacts(page);
    const seen = (await visibleVertices(page, facts)).sort((a, b) => a.screen.x - b.screen.x);
    assert.ok(seen.length > 100, `${c.name}: ${seen.length} vertices in view`);
    // Three across the picture: the left and right ends and the middle.
    let before = await text(page, '#pick-x');
    for (const v of [seen[0], seen[seen.length >> 1], seen[seen.length - 1]]) {
      await page.mouse.click(v.screen.x, v.screen.y);
      before = await readoutAfter(page, 'pick-x', before);
      const shown = await pickedPoint(page);
      const off = norm(sub(shown, v.position)), pixel = pixelAt(facts, norm(sub(facts.eye, v.position)));
      t.diagnostic(`${c.name}: vertex (${v.position.join(', ')}) picked ${off.toExponential(2)} off, ${(off / pixel).toFixed(2)} pixels`);
      assert.ok(off <= 2 * pixel, `${c.name}: picked (${shown.join(', ')}) for (${v.position.join(', ')}), ${(off / pixel).toFixed(2)} pixels off`);
      await c.recorded(page, v);
    }
    await shoot(page, `pick-${c.name}.png`);
    assert.deepEqual(complaints(consoleLines), [], c.name);
    await page.close();
  }
});

// The placed site's east-north-up frame: its axes are the root transform's,
// its origin the middle of the site's box, where PROJ puts it on the globe.
const AXES = JSON.parse(readFileSync(join(session.tilesets, 'placed', 'tileset.json'), 'utf8')).root.transform;
const [ORIGIN] = cs2cs(CRS, 'EPSG:4978', [siteCentre()]);
const frameOf = (earth) => {
  const d = sub(earth, ORIGIN);
  return [0, 1, 2].map((c) => dot(AXES.slice(4 * c, 4 * c + 3), d));
};

test('a tileset placed on the globe shows level in its site\'s frame, reads points in the source system and lengths in metres', async (t) => {
  // Grid points on a slope of the site, as the survey gives them, and where
  // PROJ puts them on the globe.
  const known = [vertexAt(37, 58), vertexAt(38, 58)];
  const earth = cs2cs(CRS, 'EPSG:4978', known);
  const frame = earth.map(frameOf);
  const open = async (query, name = 'placed') => {
    const opened = await openPage(session.chromium.browser, url(name, query));
    await waitComplete(opened.page);
    return opened;
  };

  await t.test('framed whole in the middle of the picture, and level: from the side, a thin band', async () => {
    const cases = [
      { name: 'framed', query: '', check: (box, img) => box.minX > 0 && box.minY > 0 && box.maxX < img.width - 1 &&
        box.maxY < img.height - 1 && Math.abs((box.minX + box.maxX) / 2 - img.width / 2) < 0.05 * img.width && box.cover > 0.15 },
      // 1200 m across, 75 m of hills: tilted by the site's latitude, as the
      // globe has it, its 900 m depth would stand up as a slope.
      { name: 'side', query: `&view=${viewParam([0, -3000, 20], [0, 0, 20])}`,
        check: (box) => (box.maxY - box.minY) / (box.maxX - box.minX) < 0.15 },
    ];
    for (const c of cases) {
      const { page, consoleLines } = await open(c.query);
      const img = await shoot(page, `placed-${c.name}.png`);
      const box = extent(silhouette(img), img.width, img.height);
      t.diagnostic(`${c.name}: ${JSON.stringify(box)}`);
      assert.ok(c.check(box, img), `${c.name}: ${JSON.stringify(box)}`);
      assert.deepEqual(complaints(consoleLines), [], c.name);
      await page.close();
    }
  });

  await t.test('a click reads a vertex in the survey\'s E, N, H to the centimetre, or says why not, and in the frame', async () => {
    const [[latitude, longitude, height]] = cs2cs(CRS, 'EPSG:4979', [known[0]]);
    const degree = 111320;  // metres of a degree of latitude, near enough
    const cases = [
      // through the PROJ string that octtiles recorded
      { name: 'placed', caption: /^EPSG:32632 \(WGS 84 \/ UTM zone 32N\), m$/, names: ['E', 'N', 'H'],
        truth: known[0], metres: [1, 1, 1] },
      // a tileset without one: WGS 84 longitude, latitude and ellipsoidal
      // height, and the caption says why
      { name: 'placed-no-proj', caption: /^EPSG:32632 .*: it has no PROJ string; shown instead: WGS 84 longitude, latitude/,
        names: ['lon', 'lat', 'h'], truth: [longitude, latitude, height],
        metres: [degree * Math.cos(latitude * Math.PI / 180), degree, 1] },
    ];
    const view = viewParam(frame[0].map((v, k) => v + [0.8, -1.2, 2.4][k]), frame[0]);
    for (const c of cases) {
      const { page, consoleLines } = await open(`&sse=0&view=${view}`, c.name);
      // The address keeps the view in the site's frame, as it was given.
      await page.waitForFunction(() => new URLSearchParams(location.search).has('view'), { timeout: 5000 });
      const written = (await page.evaluate(() => new URLSearchParams(location.search).get('view'))).split(',').map(Number);
      assert.ok(norm(sub(written, view.split(',').map(Number))) < 1e-3, `${c.name}: view=${written} in the address, given ${view}`);

      await page.click('input[name=tool][value=point]');
      assert.match(await text(page, '#pick-source'), c.caption);
      assert.deepEqual(await page.$$eval('[id^=pick-source-name-]', (cells) => cells.map((cell) => cell.textContent)), c.names);
      const [where] = await onScreen(page, [earth[0]]);
      await page.mouse.click(where.x, where.y);
      await readoutAfter(page, 'pick-source-0', '–');
      const read = [];
      for (let k = 0; k < 3; k++) read.push(number(await text(page, `#pick-source-${k}`)));
      const off = sub(read, c.truth).map((v, k) => v * c.metres[k]);
      t.diagnostic(`${c.name}: ${c.truth.join(', ')} read as ${read.join(', ')}: ${off.map((v) => v.toFixed(4)).join(', ')} m off`);
      assert.ok(off.every((v) => Math.abs(v) <= 0.01), `${c.name}: read ${read.join(', ')} for ${c.truth.join(', ')}`);
      const facts = await cameraFacts(page);
      const pixel = pixelAt(facts, norm(sub(facts.eye, earth[0])));
      const shown = await pickedPoint(page);
      assert.ok(norm(sub(shown, frame[0])) <= 2 * pixel + 0.01, `frame point (${shown.join(', ')}), truly (${frame[0].join(', ')})`);
      assert.match(await text(page, '#pick-x'), / m$/);
      await shoot(page, `${c.name}-pick.png`);
      assert.deepEqual(complaints(consoleLines), [], c.name);
      await page.close();
    }
  });

  await t.test('measuring between two vertices gives their distance in metres', async () => {
    const middle = frame[0].map((v, k) => (v + frame[1][k]) / 2);
    const { page, consoleLines } = await open(`&sse=0&view=${viewParam(middle.map((v, k) => v + [2, -7, 10][k]), middle)}`);
    await page.click('input[name=tool][value=measure]');
    const facts = await cameraFacts(page);
    const before = await text(page, '#measure-distance');
    for (const { x, y } of await onScreen(page, earth)) await page.mouse.click(x, y);
    const shown = await readoutAfter(page, 'measure-distance', before);
    const truth = norm(sub(earth[1], earth[0])), pixel = pixelAt(facts, norm(sub(facts.eye, earth[0])));
    t.diagnostic(`measured ${shown} between vertices ${truth.toFixed(4)} m apart, a pixel ${pixel.toFixed(4)} m`);
    assert.match(shown, /^[0-9.]+ m$/);
    assert.ok(Math.abs(number(shown) - truth) <= 2 * pixel, `measured ${shown}, truly ${truth} m`);
    await page.waitForSelector('#measure-label:not([hidden])', { timeout: 5000 });
    assert.match(await text(page, '#measure-label'), / m$/);
    assert.deepEqual(complaints(consoleLines), []);
    await page.close();
  });
});

test('the confidence legend shows the ramp and its end values while the ramp is drawn, and only then', async () => {
  const cases = [
    { name: 'figure-confidence', colour: 'confidence', shown: true, then: 'plain' },
    { name: 'figure', colour: 'vertex', shown: false },
  ];
  for (const c of cases) {
    const { page } = await openPage(session.chromium.browser, url(c.name, '&up=y'));
    let frames = await waitComplete(page);
    assert.equal(await page.$eval('#colour', (el) => el.value), c.colour, c.name);
    assert.equal(await page.$eval('#legend', (el) => !el.hidden && el.offsetWidth > 0), c.shown, c.name);
    if (!c.shown) { await page.close(); continue; }
    assert.deepEqual([await text(page, '#legend .low'), await text(page, '#legend .high')], ['0', '1']);
    // The ramp's two ends in the ramp's colours for 0 and 1.
    const ramp = decodePng(Buffer.from(await (await page.$('#legend .ramp')).screenshot({ path: artefact('legend.png') })));
    const at = (x) => [0, 1, 2].map((ch) => ramp.rgba[4 * (Math.floor(ramp.height / 2) * ramp.width + x) + ch]);
    for (const [x, [, want]] of [[2, STOPS[0]], [ramp.width - 3, STOPS[STOPS.length - 1]]]) {
      const got = at(x);
      assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 8), `legend at ${x}: ${got}, the ramp's ${want}`);
    }
    await page.select('#colour', c.then);
    frames = await waitComplete(page, frames);
    assert.equal(await page.$eval('#legend', (el) => el.hidden), true, `${c.name} as ${c.then}`);
    await page.close();
  }
});

test('the whole figure from the front: wireframe over the surface, clipping, measuring, saving the picture', async (t) => {
  const { page, consoleLines } = await openPage(session.chromium.browser, url('figure', `&up=y&sse=0&view=${FRONT}`));
  let frames = await waitComplete(page);
  const base = await shoot(page, 'front.png');
  const baseMask = silhouette(base);

  await t.test('with the wireframe on, the surface stays and the triangles drawn are counted', async () => {
    // Full resolution with the whole figure in view: every triangle of the mesh.
    assert.equal(number(await text(page, '#stat-triangles')), triangles.length);
    await page.click('#wireframe');
    frames = await waitComplete(page, frames);
    assert.equal(number(await text(page, '#stat-triangles')), triangles.length);
    const img = await shoot(page, 'front-wireframe.png');
    // Edges along the outline may reach a pixel past it: holes, not the
    // outline, tell whether the surface went.
    const { holes } = compareSilhouettes(silhouette(img), baseMask, img.width, 1);
    let darker = 0, model = 0;
    for (let k = 0; k < baseMask.length; k++) {
      if (!baseMask[k]) continue;
      model++;
      if (base.rgba[4 * k] + base.rgba[4 * k + 1] + base.rgba[4 * k + 2] - img.rgba[4 * k] - img.rgba[4 * k + 1] - img.rgba[4 * k + 2] > 30) darker++;
    }
    t.diagnostic(`wireframe: ${(100 * holes).toFixed(3)}% holes, ${(100 * darker / model).toFixed(1)}% of the model darker`);
    assert.ok(holes < 0.001, `background shows through ${(100 * holes).toFixed(3)}% of the model`);
    assert.ok(darker > 0.2 * model, `edges drawn over ${(100 * darker / model).toFixed(1)}% of the model`);
    await page.click('#wireframe');
    frames = await waitComplete(page, frames);
  });

  await t.test('a clipping slider hides the model beyond its plane', async () => {
    // Model pixels in the left, right, top and bottom halves of the picture.
    const halves = (img) => {
      const mask = silhouette(img), h = { left: 0, right: 0, top: 0, bottom: 0 };
      for (let y = 0; y < img.height; y++)
        for (let x = 0; x < img.width; x++) {
          if (!mask[y * img.width + x]) continue;
          h[x < img.width / 2 ? 'left' : 'right']++;
          h[y < img.height / 2 ? 'top' : 'bottom']++;
        }
      return h;
    };
    const whole = halves(base);
    const cases = [
      // "to" in the middle: x beyond the middle (right on screen) hidden
      { slider: '#clip-x-to', gone: 'right', kept: 'left' },
      // "from" in the middle: y below the middle hidden
      { slider: '#clip-y-from', gone: 'bottom', kept: 'top' },
    ];
    for (const c of cases) {
      const slider = await page.$(c.slider);
      await slider.scrollIntoView();
      const box = await slider.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      frames = await waitComplete(page, frames);
      const h = halves(await shoot(page, `clip-${c.gone}.png`));
      t.diagnostic(`${c.slider} at ${await page.$eval(c.slider, (el) => el.value)}: ${JSON.stringify(h)} of ${JSON.stringify(whole)}`);
      assert.ok(h[c.gone] < 0.01 * whole[c.gone], `${c.slider}: ${h[c.gone]} pixels left ${c.gone} of ${whole[c.gone]}`);
      assert.ok(h[c.kept] > 0.97 * whole[c.kept], `${c.slider}: ${h[c.kept]} pixels ${c.kept} of ${whole[c.kept]}`);
      await page.click('#clip-reset');
      frames = await waitComplete(page, frames);
    }
    const { differ } = compareSilhouettes(silhouette(await shoot(page, 'clip-reset.png')), baseMask, base.width, 0);
    assert.ok(differ < 0.001, 'no clipping shows the whole figure again');
  });

  await t.test('measuring between two clicked points gives their distance and its components', async () => {
    await page.click('input[name=tool][value=measure]');
    const facts = await cameraFacts(page);
    const seen = (await visibleVertices(page, facts)).sort((a, b) => a.screen.y - b.screen.y);
    // The lowest and the highest vertex on screen: the feet and an ear.
    const [a, b] = [seen[seen.length - 1], seen[0]];
    const before = await text(page, '#measure-distance');
    await page.mouse.click(a.screen.x, a.screen.y);
    await page.mouse.click(b.screen.x, b.screen.y);
    const distance = number(await readoutAfter(page, 'measure-distance', before));
    frames = await waitComplete(page, frames);
    const d = sub(b.position, a.position), truth = norm(d);
    t.diagnostic(`measured ${distance} between (${a.position.join(', ')}) and (${b.position.join(', ')}), ${truth.toFixed(5)} apart`);
    assert.ok(Math.abs(distance - truth) <= 0.005 * truth, `measured ${distance}, truly ${truth}`);
    const pixel = pixelAt(facts, norm(sub(facts.eye, CENTRE)));
    for (const [k, axis] of ['x', 'y', 'z'].entries()) {
      const shown = number(await text(page, `#measure-d${axis}`));
      assert.ok(Math.abs(shown - d[k]) <= 3 * pixel, `d${axis} ${shown}, truly ${d[k]}`);
    }
    await page.waitForSelector('#measure-label:not([hidden])', { timeout: 5000 });
    // The picture for the README.
    await page.screenshot({ path: artefact('measure.png') });
  });

  await t.test('the picture button saves a PNG of the canvas as it is', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'viewer-download-'));
    try {
      const session = await page.createCDPSession();
      await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
      const shown = await shoot(page, 'before-save.png');
      await page.click('#save-picture');
      const deadline = Date.now() + 10000;
      let files = [];
      while (Date.now() < deadline && !(files = readdirSync(dir).filter((f) => f.endsWith('.png'))).length) {
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(files.length, 1, `downloads: ${readdirSync(dir)}`);
      assert.match(files[0], /^view-\d{8}-\d{6}\.png$/);
      const bytes = readFileSync(join(dir, files[0]));
      writeFileSync(artefact('saved.png'), bytes);
      const saved = decodePng(bytes);
      assert.deepEqual([saved.width, saved.height], [shown.width, shown.height]);
      const { differ } = compareSilhouettes(silhouette(saved), silhouette(shown), shown.width, 0);
      assert.ok(differ < 0.002, `the saved picture's outline differs from the canvas in ${(100 * differ).toFixed(3)}%`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  assert.deepEqual(complaints(consoleLines), []);
  await page.close();
});

test('the address follows the view, a reload comes back to it, and another tileset opens by URL or by a dropped link', async (t) => {
  const { page, consoleLines } = await openPage(session.chromium.browser, url('figure', '&colour=plain'));
  let frames = await waitComplete(page);
  // Turn the model upright, orbit, zoom, lower the quality, colour it.
  await page.select('#up', 'y');
  frames = await waitComplete(page, frames);
  await page.mouse.move(400, 280);
  await page.mouse.down();
  await page.mouse.move(330, 250, { steps: 5 });
  await page.mouse.up();
  await page.mouse.wheel({ deltaY: -150 });
  const sse = await (await page.$('#sse')).boundingBox();
  await page.mouse.click(sse.x + sse.width / 4, sse.y + sse.height / 2);
  await page.select('#colour', 'vertex');
  await waitComplete(page, frames);
  // The address catches up within its throttle.
  await new Promise((r) => setTimeout(r, 1000));
  const address = await page.evaluate(() => location.href);
  const state = () => page.evaluate(() => {
    const { camera } = window.viewer;
    return { eye: camera.position.toArray(), ahead: camera.getWorldDirection(camera.position.clone()).toArray(),
      sse: document.getElementById('sse').value, colour: document.getElementById('colour').value, up: document.getElementById('up').value };
  });
  const moved = await state();
  t.diagnostic(`address: ${address}`);
  assert.match(address, /[?&]view=[-0-9.,]+/);
  assert.match(address, /[?&]up=y(&|$)/);
  assert.match(address, new RegExp(`[?&]sse=${moved.sse}(&|$)`));
  assert.match(address, /[?&]colour=vertex(&|$)/);
  assert.notEqual(moved.sse, '2');
  const movedShot = await shoot(page, 'address-before.png');

  await page.reload({ waitUntil: 'load' });
  await waitComplete(page);
  const back = await state();
  const size = norm(sub(CENTRE, BASE)) * 2;
  assert.ok(norm(sub(back.eye, moved.eye)) < 1e-5 * size, `eye ${back.eye} after the reload, ${moved.eye} before`);
  assert.ok(norm(sub(back.ahead, moved.ahead)) < 1e-5, `looking along ${back.ahead}, before ${moved.ahead}`);
  assert.deepEqual([back.sse, back.colour, back.up], [moved.sse, moved.colour, moved.up]);
  const { differ } = compareSilhouettes(silhouette(await shoot(page, 'address-after.png')), silhouette(movedShot), movedShot.width, 0);
  assert.ok(differ < 0.002, `the picture after the reload differs in ${(100 * differ).toFixed(3)}% of the model`);

  const opens = async (act, tileset) => {
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), act()]);
    await waitComplete(page);
    assert.equal(await text(page, '#source'), tileset);
    assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('tileset')), tileset);
    assert.ok(number(await text(page, '#stat-triangles')) > 0, `${tileset} is drawn`);
  };
  await opens(async () => {
    await page.click('#open-url', { clickCount: 3 });
    await page.keyboard.type('/tiles/figure-confidence/tileset.json');
    await page.keyboard.press('Enter');
  }, '/tiles/figure-confidence/tileset.json');
  // A link dragged from another page: a whole URL.
  const dropped = `${session.server.base}tiles/colour/tileset.json`;
  await opens(async () => {
    const link = { items: [{ mimeType: 'text/uri-list', data: dropped }], dragOperationsMask: 7 };
    await page.mouse.dragEnter({ x: 400, y: 280 }, link);
    await page.mouse.dragOver({ x: 400, y: 280 }, link);
    await page.mouse.drop({ x: 400, y: 280 }, link);
  }, dropped);
  assert.deepEqual(complaints(consoleLines), []);
  await page.close();
});
