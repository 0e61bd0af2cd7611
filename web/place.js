import * as THREE from 'three';
// proj4's browser build, which sets the global proj4.
import 'proj4';

// A tileset placed on the globe (octtiles --crs) holds its model in the
// east-north-up frame at the site, in metres, and its root transform
// carries that frame to earth-centred coordinates (WGS 84), millions of
// metres from the origin and tilted to the site's horizon. The viewer shows
// the frame itself: the model near the origin, the ellipsoid's normal up,
// lengths in metres. asset.extras.crs tells the system the model came from,
// so that a picked point reads in its coordinates too.

const proj4 = globalThis.proj4;
const GEOCENTRIC = '+proj=geocent +datum=WGS84 +units=m +no_defs';
const GEOGRAPHIC = '+proj=longlat +datum=WGS84 +no_defs';
// How far the frame's origin, carried back by proj4, may land from where
// octtiles put it (source units): PROJ and proj4 agree to well within this
// when the PROJ string holds the whole way from the system to WGS 84.
const AGREE = 0.01;

// { crs, toEarth } for a placed tileset (toEarth: the frame to
// earth-centred coordinates), else null. The root transform carries the
// root tile's own frame, which sits at the centre of the tile's box: the
// ground curves away below the frame's plane (by 2 cm a kilometre across,
// 2 m at ten), so that centre is off the frame's origin. The origin is
// where asset.extras.crs says it is.
export function placedFrame(tileset) {
  const crs = tileset && tileset.asset && tileset.asset.extras && tileset.asset.extras.crs;
  const transform = tileset && tileset.root && tileset.root.transform;
  if (!crs || typeof crs !== 'object' || !Array.isArray(transform) || transform.length !== 16 ||
    !transform.every(Number.isFinite)) return null;
  const toEarth = new THREE.Matrix4().fromArray(transform);
  const origin = [crs.longitude, crs.latitude, crs.height];
  if (origin.every(Number.isFinite)) toEarth.setPosition(...proj4(GEOGRAPHIC, GEOCENTRIC, origin));
  return { crs, toEarth };
}

// How a point of the frame reads in the source system:
//   caption   what the three figures are
//   names     their names ([E, N, H] and the like)
//   decimals  figures after the point for each
//   read(p)   the figures of frame point p (THREE.Vector3), or null
// The PROJ string that octtiles recorded is read by proj4 and checked on
// the frame's origin, whose source coordinates the tileset gives: a string
// that cannot be read, or that leaves out part of the way to WGS 84 (a
// datum shift grid, a geoid), would give figures that look right and are
// not. Without the source's heights the figures are E, N and the
// ellipsoidal height; without its E and N, WGS 84 longitude, latitude and
// ellipsoidal height, and the caption says so.
export function sourceReader({ crs, toEarth }) {
  const name = [crs.source, crs.name && crs.name !== crs.source ? `(${crs.name})` : ''].filter(Boolean).join(' ');
  const earth = (p) => p.clone().applyMatrix4(toEarth).toArray();
  const finite = (v) => Array.isArray(v) && v.length >= 3 && v.slice(0, 3).every(Number.isFinite);

  let why = 'it has no PROJ string';
  if (typeof crs.proj === 'string' && crs.proj) {
    const toSource = attempt(() => proj4(GEOCENTRIC, crs.proj));
    const back = toSource && attempt(() => toSource.forward(earth(new THREE.Vector3())));
    const given = crs.sourceOrigin;
    why = !toSource ? 'this page cannot read its PROJ string' : 'proj4 cannot carry the site into it';
    if (finite(back) && finite(given)) {
      const geocentric = /\+proj=geocent\b/.test(crs.proj), unit = (/\+units=(\S+)/.exec(crs.proj) || [])[1];
      const across = Math.hypot(back[0] - given[0], back[1] - given[1]), up = Math.abs(back[2] - given[2]);
      const heights = up <= AGREE;
      if (across <= AGREE && (heights || !geocentric)) {
        return {
          caption: `${name}${unit ? `, ${unit}` : ''}` +
            (heights ? '' : '; heights ellipsoidal (WGS 84): the system\'s own need a geoid this page does not have'),
          names: geocentric ? ['X', 'Y', 'Z'] : ['E', 'N', heights ? 'H' : 'h'],
          decimals: [3, 3, 3],
          read: (p) => {
            const v = attempt(() => toSource.forward(earth(p)));
            if (!finite(v)) return null;
            return heights ? v.slice(0, 3) : [v[0], v[1], geographic(earth(p))[2]];
          },
        };
      }
      why = `by its PROJ string the site lies ${across.toFixed(3)} ${unit || 'units'} from where PROJ put it`;
    }
  }
  return {
    caption: `${name}: ${why}; shown instead: WGS 84 longitude, latitude (degrees), ellipsoidal height (m)`,
    names: ['lon', 'lat', 'h'],
    decimals: [8, 8, 3],
    read: (p) => geographic(earth(p)),
  };
}

function geographic(earth) {
  return proj4(GEOCENTRIC, GEOGRAPHIC, earth).slice(0, 3);
}

function attempt(fn) {
  try {
    return fn();
  } catch (e) {
    return null;
  }
}
