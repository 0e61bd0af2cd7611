// A small surveyed site in UTM zone 32N (EPSG:32632, metres, ellipsoidal
// heights): 1200 m by 900 m of hills on a 10 m grid, about 330 m high,
// coloured by height, written in the system's own coordinates as a survey's
// PLY is. tests/viewer_tilesets.sh shifts it with plyconvert and places it
// on the globe with octtiles --offset --crs; the browser tests know every
// vertex from here.
//   node terrain.mjs OUT.ply colour
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const CRS = 'EPSG:32632';
// The south-west corner (easting, northing), the grid's step and counts.
export const CORNER = [512000, 5402000];
export const STEP = 10;
export const COUNT = [121, 91];

const written = (v) => Number(v.toFixed(6));
const heightAt = (x, y) => 330 + 22 * Math.sin(x / 160) * Math.cos(y / 120) + 0.03 * x - 0.02 * y;

// Grid point i (east), j (north): [E, N, H] as the PLY holds it.
export function vertexAt(i, j) {
  const x = i * STEP, y = j * STEP;
  return [CORNER[0] + x, CORNER[1] + y, written(heightAt(x, y))];
}

// sRGB bytes from green in the valleys to brown on the tops.
function colourAt(h) {
  const t = Math.min(1, Math.max(0, (h - 300) / 75));
  return [105 + 110 * t, 170 - 35 * t, 90 + 10 * t].map(Math.round);
}

// Every vertex (row by row from the south) and triangle (counter-clockwise
// seen from above).
export function terrain() {
  const [ni, nj] = COUNT;
  const vertices = [], triangles = [];
  for (let j = 0; j < nj; j++) for (let i = 0; i < ni; i++) vertices.push(vertexAt(i, j));
  const at = (i, j) => j * ni + i;
  for (let j = 0; j + 1 < nj; j++) {
    for (let i = 0; i + 1 < ni; i++) {
      triangles.push([at(i, j), at(i + 1, j), at(i + 1, j + 1)], [at(i, j), at(i + 1, j + 1), at(i, j + 1)]);
    }
  }
  return { vertices, triangles };
}

// The middle of the site's box, where octtiles puts its frame's origin.
export function siteCentre() {
  const heights = terrain().vertices.map((v) => v[2]);
  return [CORNER[0] + (COUNT[0] - 1) * STEP / 2, CORNER[1] + (COUNT[1] - 1) * STEP / 2,
    (Math.min(...heights) + Math.max(...heights)) / 2];
}

// Points carried from one system to another by PROJ's cs2cs: the tests'
// truth, apart from octtiles and from the viewer's proj4. EPSG:4979 gives
// latitude, longitude (degrees) and ellipsoidal height, in that order.
export function cs2cs(from, to, points) {
  const out = execFileSync('cs2cs', ['-f', '%.10f', from, to], { input: `${points.map((p) => p.join(' ')).join('\n')}\n` });
  return out.toString().trim().split('\n').map((line) => line.trim().split(/\s+/).map(Number));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [path, kind] = process.argv.slice(2);
  if (!path || kind !== 'colour') {
    console.error('usage: node terrain.mjs OUT.ply colour');
    process.exit(2);
  }
  const { vertices, triangles } = terrain();
  const lines = ['ply', 'format ascii 1.0', `element vertex ${vertices.length}`,
    'property double x', 'property double y', 'property double z',
    'property uchar red', 'property uchar green', 'property uchar blue',
    `element face ${triangles.length}`, 'property list uchar int vertex_indices', 'end_header'];
  for (const v of vertices) lines.push(`${v.map((c) => c.toFixed(6)).join(' ')} ${colourAt(v[2]).join(' ')}`);
  for (const t of triangles) lines.push(`3 ${t.join(' ')}`);
  writeFileSync(path, `${lines.join('\n')}\n`);
}
