import { upAxis } from './params.js';

// Which of the model's axes points up on screen. 3D Tiles are z-up, and so
// is what octtiles writes from a z-up scan; a scan made y-up (the Stanford
// bunny, much photogrammetry) keeps its y as up in the tileset, and lies on
// its back unless the viewer is told. three.js is y-up: the tiles' group
// turns the model's up axis onto it, so that orbiting, flying and the light
// all turn about the model's vertical.
export function setUp(tiles, up) {
  tiles.group.rotation.set(up === 'z' ? -Math.PI / 2 : 0, 0, 0);
  tiles.group.updateMatrixWorld(true);
}

// The up axis a tileset declares in asset.extras.up, or null.
export function tilesetUp(tileset) {
  return upAxis(tileset && tileset.asset && tileset.asset.extras && tileset.asset.extras.up);
}
