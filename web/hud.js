import { standInsDrawn, pending } from './tiles.js';

// The status figures beside the picture, and the page's state for scripts:
// <html data-frames="N" data-complete="yes|no"> counts rendered frames and
// says whether the last one had every tile it needed.
export class Hud {
  constructor(doc) {
    this.doc = doc;
    this.cell = (id) => doc.getElementById(id);
    this.frames = 0;
  }

  show(tiles, renderer, complete) {
    const { stats } = tiles;
    this.cell('stat-loaded').textContent = stats.loaded;
    this.cell('stat-pending').textContent = pending(tiles);
    this.cell('stat-failed').textContent = stats.failed;
    this.cell('stat-visible').textContent = stats.visible;
    this.cell('stat-stand-ins').textContent = standInsDrawn(tiles);
    this.cell('stat-triangles').textContent = renderer.info.render.triangles.toLocaleString('en-US');
    this.cell('stat-memory').textContent = `${(tiles.lruCache.cachedBytes / 1048576).toFixed(1)} MB`;
    this.cell('loading').hidden = pending(tiles) === 0;
    const root = this.doc.documentElement;
    root.dataset.frames = ++this.frames;
    root.dataset.complete = complete ? 'yes' : 'no';
  }

  firstFullFrame(ms) {
    this.cell('stat-first-frame').textContent = `${Math.round(ms)} ms`;
  }
}
