// What the page's address asks for. Every parameter is optional but the
// tileset:
//   tileset=URL                  the tileset.json to open
//   sse=N                        screen-space error in pixels; 0 = full resolution
//   colour=plain|vertex|confidence
//   up=z|y|x|-z|-y|-x            the axis of the model's frame that points up
//                                on screen (default z: a tileset's frame is
//                                z-up; y for a y-up scan written without
//                                octtiles --up)
//   view=ex,ey,ez,tx,ty,tz       camera eye and target in the model's frame
//                                (the tileset's own coordinates, or for a
//                                tileset placed on the globe its site's
//                                east-north-up frame), to come back to a view
//   bounds=1, wireframe=1        start with tile boxes or wireframe on
// The page keeps its address up to date with these (web/address.js).

// A stand-in may be drawn while it is off by at most this many pixels. The
// geometric error is the largest deviation, most of a stand-in's outline
// and shading are much closer: at 2 pixels switching levels is hard to see
// (the browser test measures it), and far views still draw a small share
// of the mesh.
export const DEFAULT_ERROR_TARGET = 2;

export const UP_AXES = ['z', 'y', 'x', '-z', '-y', '-x'];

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

// One of UP_AXES, or null for anything else.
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
