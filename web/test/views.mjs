// Camera views of a tileset, read from its tileset.json, in the tileset's
// own coordinates (z-up), as the viewer's view=... parameter takes them.
import { readFileSync } from 'node:fs';

// Column-major 4x4 products, as tileset.json stores transforms.
function multiply(a, b) {
  const out = new Array(16).fill(0);
  for (let c = 0; c < 4; c++)
    for (let r = 0; r < 4; r++)
      for (let k = 0; k < 4; k++) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}
const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
const apply = (m, [x, y, z]) => [0, 1, 2].map((r) => m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r]);

// Every tile with its box centre and half-size (largest half axis) in
// tileset coordinates.
export function tilesOf(path) {
  const tiles = [];
  const walk = (tile, parent, depth) => {
    const m = tile.transform ? multiply(parent, tile.transform) : parent;
    const b = tile.boundingVolume.box;
    const half = Math.max(...[0, 1, 2].map((a) => Math.hypot(b[3 + 3 * a], b[4 + 3 * a], b[5 + 3 * a])));
    tiles.push({ centre: apply(m, b), half, depth, leaf: !tile.children, error: tile.geometricError });
    for (const child of tile.children || []) walk(child, m, depth + 1);
  };
  walk(JSON.parse(readFileSync(path, 'utf8')).root, IDENTITY, 0);
  return tiles;
}

// Looking down at `target` from `distance` along a fixed slant.
export function lookAt(target, distance) {
  const dir = [0.35, -0.45, 0.82];
  const n = Math.hypot(...dir);
  const eye = target.map((t, i) => t + dir[i] / n * distance);
  return [...eye, ...target].map((v) => v.toFixed(5)).join(',');
}
