// The system Chromium driven by puppeteer-core, drawing WebGL in software,
// and the viewer's own server: what a user runs, on 127.0.0.1.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The packages live with the tests' other Node tools.
const puppeteer = createRequire(join(root, 'tests', 'node', 'package.json'))('puppeteer-core');

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Serves DIR at /tiles/ with tools/view.sh; resolves to the page's base
// address. The server stops when its standard input closes, so it cannot
// outlive this process.
export function startServer(dir) {
  const child = spawn(join(root, 'tools', 'view.sh'), [dir, '--port', '0', '--exit-with-stdin'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`view.sh ended with ${code}: ${out}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(out);
      if (m) resolve({ base: m[0], stop: () => { child.stdin.end(); child.kill(); } });
    });
  });
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'viewer-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: [
      '--headless=new', '--no-sandbox',
      // WebGL 2 on the CPU, kept even though the "GPU" is slow.
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
      // No network here: keep Chromium from calling home.
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic',
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page, collecting console messages and failed requests. With
// watchFrames, the page keeps window.framesDrawn: for every frame drawn
// from the first on, whether it was complete ('yes' or 'no'). network:
// Chromium's emulated connection ({ download, upload } bytes/s, latency ms).
export async function openPage(browser, url, { width = 800, height = 560, watchFrames = false, network = null } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width: width + 240, height, deviceScaleFactor: 1 });
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
  if (watchFrames) await page.evaluateOnNewDocument(recordFrames);
  if (network) await page.emulateNetworkConditions(network);
  await page.goto(url, { waitUntil: 'load' });
  return { page, consoleLines };
}

// In the page, before its own scripts: each frame sets data-frames once,
// and data-complete in the same task, so both are read when the observer
// runs. The document has no <html> element yet: the whole tree is watched.
function recordFrames() {
  window.framesDrawn = [];
  new MutationObserver((records) => {
    for (const r of records) if (r.target === document.documentElement) window.framesDrawn.push(r.target.dataset.complete);
  }).observe(document, { attributes: true, attributeFilter: ['data-frames'], subtree: true });
}

// Waits for a frame drawn after `after` frames that had every tile it
// needed; returns the frame count.
export async function waitComplete(page, after = 0, timeout = 60000) {
  const handle = await page.waitForFunction((n) => {
    const d = document.documentElement.dataset;
    return Number(d.frames) > n && d.complete === 'yes' ? Number(d.frames) : 0;
  }, { timeout, polling: 50 }, after);
  return handle.jsonValue();
}

export async function frameCount(page) {
  return page.evaluate(() => Number(document.documentElement.dataset.frames || 0));
}

// The canvas alone, as PNG bytes.
export async function canvasShot(page, path) {
  const canvas = await page.$('#canvas');
  return Buffer.from(await canvas.screenshot({ path }));
}

export async function text(page, selector) {
  return page.$eval(selector, (el) => el.textContent);
}

// Console errors and warnings, less the renderer's notice that it does not
// know every 1.1 extension (the tilesets use none).
export function complaints(lines) {
  return lines.filter((l) => /^(error|warn)|pageerror/.test(l) &&
    !/tiles versions at 1\.1 or higher have limited support/.test(l));
}

// What every browser test file sets up: the tilesets' server and the browser
// for the file's tests (started before the first, stopped after the last),
// an address for a tileset by name and a path for a screenshot.
//   VIEWER_TILESETS   directory of the tilesets tests/viewer_tilesets.sh makes
//   VIEWER_ARTEFACTS  where the screenshots go
export function viewerSession() {
  const tilesets = process.env.VIEWER_TILESETS;
  const artefacts = process.env.VIEWER_ARTEFACTS;
  assert.ok(tilesets && artefacts, 'VIEWER_TILESETS and VIEWER_ARTEFACTS must be set');
  mkdirSync(artefacts, { recursive: true });
  const session = {
    tilesets,
    server: null,
    chromium: null,
    url: (name, query = '') => `${session.server.base}?tileset=/tiles/${name}/tileset.json${query}`,
    artefact: (name) => join(artefacts, name),
  };
  before(async () => {
    [session.server, session.chromium] = await Promise.all([startServer(tilesets), startBrowser()]);
  });
  after(async () => {
    await session.chromium?.close();
    session.server?.stop();
  });
  return session;
}
