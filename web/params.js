// What the page's address asks for. Every parameter is optional but the
// tileset:
//   tileset=URL                  the tileset.json to open
//   sse=N                        screen-space error in pixels; 0 = full resolution
//   colour=plain|vertex|confidence
//   up=z|y                       the model's axis that points up on screen
//                                (default: the tileset's asset.extras.up, else z)
//   view=ex,ey,ez,tx,ty,tz       camera eye and target in the tileset's own
//                                coordinates, to come back to a view
//   bounds=1, wireframe=1        start with tile boxes or wireframe on
// The page keeps its address up to date with these (web/address.js).

// A stand-in may be drawn while it is off by at most this many pixels. The
// geometric error is the largest deviation, most of a stand-in's outline
// and shading are much closer: at 2 pixels switching levels is hard to see
// (the browser test measures it), and far views still draw a small share
// of the mesh.
export const DEFAULT_ERROR_TARGET = 2;

export const UP_AXES = ['z', 'y'];

export function readParams(search) {
  const p = new URLSearchParams(search);
  return {
    tileset: p.get('tileset'),
    errorTarget: nonNegative(p.get('sse'), DEFAULT_ERROR_TARGET),
    colour: p.get('colour'),
    up: upAxis(p.get('up')),
    view: numbers(p.get('view'), 6),
    bounds: p.get('bounds') === '1',
    wireframe: p.get('wireframe') === '1',
  };
}

// 'z' or 'y', or null for anything else.
export function upAxis(text) {
  return UP_AXES.includes(text) ? text : null;
}

function nonNegative(text, fallback) {
  const v = Number(text);
  return text !== null && text !== '' && Number.isFinite(v) && v >= 0 ? v : fallback;
}

function numbers(text, count) {
  if (!text) return null;
  const v = text.split(',').map(Number);
  return v.length === count && v.every(Number.isFinite) ? v : null;
}
