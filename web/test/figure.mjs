// A sitting figure in the manner of the scanned bunny: y is up, it stands
// about twice as tall as it is wide (body, head, two long ears), and it sits
// at map coordinates near 5,000,000, where a scanner's PLY puts a surveyed
// object (tests/viewer_tilesets.sh shifts it with plyconvert and puts the
// shift back with octtiles --offset). The browser test takes its known
// vertices from here:
//   node figure.mjs OUT.ply colour|confidence
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// Where the figure's feet stand.
export const BASE = [512345.25, 5403210.5, 312.75];

// The parts, each a closed ellipsoid of its own: centre and radii relative
// to BASE, and its grid of rings (from pole to pole) by segments.
export const PARTS = [
  { name: 'body', centre: [0, 1.3, 0], radii: [1.0, 1.3, 0.9], rings: 96, segments: 160 },
  { name: 'head', centre: [0, 2.95, 0.35], radii: [0.55, 0.5, 0.55], rings: 48, segments: 80 },
  { name: 'left ear', centre: [-0.25, 4.0, 0.25], radii: [0.14, 0.75, 0.08], rings: 32, segments: 40 },
  { name: 'right ear', centre: [0.25, 4.0, 0.25], radii: [0.14, 0.75, 0.08], rings: 32, segments: 40 },
];
const HEIGHT = 4.75;

// Six decimals, as the PLY holds them: a vertex's coordinates are the
// numbers written.
const written = (v) => Number(v.toFixed(6));

// sRGB bytes, as a scanner writes them: smooth over the surface, mid-tones
// (where a linear byte would differ from the sRGB one by up to 80).
function colourAt(x, y, z) {
  const r = 150 + 70 * Math.sin(2.1 * y + 0.6 * x);
  const g = 120 + 60 * Math.cos(1.7 * x + 1.3 * z);
  const b = 100 + 50 * Math.sin(1.1 * y - 0.9 * z);
  return [r, g, b].map(Math.round);
}

// From 0 at the feet to 1 at the ear tips.
const confidenceAt = (x, y) => written(Math.min(1, Math.max(0, y / HEIGHT)));

// Every vertex { part, position (model coordinates), normal, colour, confidence }
// and every triangle (vertex numbers, counter-clockwise seen from outside).
export function figure() {
  const vertices = [], triangles = [];
  for (const part of PARTS) {
    const first = vertices.length;
    const add = (theta, phi) => {
      const n = [Math.sin(theta) * Math.cos(phi), Math.cos(theta), Math.sin(theta) * Math.sin(phi)];
      const local = n.map((c, i) => part.centre[i] + part.radii[i] * c);
      const normal = n.map((c, i) => c / part.radii[i]);
      const length = Math.hypot(...normal);
      vertices.push({
        part,
        position: local.map((c, i) => written(BASE[i] + c)),
        normal: normal.map((c) => c / length),
        colour: colourAt(...local),
        confidence: confidenceAt(...local),
      });
    };
    add(0, 0);
    for (let r = 1; r < part.rings; r++) {
      for (let s = 0; s < part.segments; s++) add(Math.PI * r / part.rings, 2 * Math.PI * s / part.segments);
    }
    add(Math.PI, 0);
    const last = vertices.length - 1;
    const ring = (r, s) => first + 1 + (r - 1) * part.segments + (s % part.segments);
    for (let s = 0; s < part.segments; s++) {
      triangles.push([first, ring(1, s + 1), ring(1, s)]);
      for (let r = 1; r < part.rings - 1; r++) {
        triangles.push([ring(r, s), ring(r, s + 1), ring(r + 1, s + 1)]);
        triangles.push([ring(r, s), ring(r + 1, s + 1), ring(r + 1, s)]);
      }
      triangles.push([last, ring(part.rings - 1, s), ring(part.rings - 1, s + 1)]);
    }
  }
  return { vertices, triangles };
}

export function writePly(path, kind) {
  const { vertices, triangles } = figure();
  const lines = ['ply', 'format ascii 1.0', `element vertex ${vertices.length}`,
    'property double x', 'property double y', 'property double z'];
  if (kind === 'colour') lines.push('property uchar red', 'property uchar green', 'property uchar blue');
  else lines.push('property float confidence');
  lines.push(`element face ${triangles.length}`, 'property list uchar int vertex_indices', 'end_header');
  for (const v of vertices) {
    const extra = kind === 'colour' ? v.colour.join(' ') : String(v.confidence);
    lines.push(`${v.position.map((c) => c.toFixed(6)).join(' ')} ${extra}`);
  }
  for (const t of triangles) lines.push(`3 ${t.join(' ')}`);
  writeFileSync(path, `${lines.join('\n')}\n`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [path, kind] = process.argv.slice(2);
  if (!path || !['colour', 'confidence'].includes(kind)) {
    console.error('usage: node figure.mjs OUT.ply colour|confidence');
    process.exit(2);
  }
  writePly(path, kind);
}
