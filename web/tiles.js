import { TilesRenderer } from '3d-tiles-renderer';
import { addDecoders } from './decoders.js';

// The tileset streamed for one camera. Tilesets are z-up and three.js is
// y-up: the group turns the one into the other.
export function openTileset(url, camera, renderer, errorTarget, onFailure) {
  const tiles = new TilesRenderer(url);
  addDecoders(tiles);
  tiles.group.rotation.x = -Math.PI / 2;
  tiles.group.updateMatrixWorld(true);
  tiles.errorTarget = errorTarget;
  tiles.setCamera(camera);
  tiles.setResolutionFromRenderer(camera, renderer);
  tiles.addEventListener('load-error', ({ tile, error, url: failed }) => {
    const what = tile ? 'a tile' : 'the tileset';
    onFailure(`Could not load ${what}: ${failed}\n${error && error.message ? error.message : error}`);
  });
  return tiles;
}

// All that a complete picture needs is loaded: nothing is queued, fetched,
// parsed or waiting to be looked at, nothing failed and nothing was refused
// for room.
export function settled(tiles) {
  const { stats } = tiles;
  return tiles.root !== null && pending(tiles) === 0 && stats.failed === 0 && stats.refused === 0 &&
    !tiles.downloadQueue.running && !tiles.parseQueue.running && !tiles.processNodeQueue.running;
}

export function pending({ stats }) {
  return stats.queued + stats.downloading + stats.parsing;
}

// Tiles on screen that stand in for finer ones (geometric error above 0).
export function standInsDrawn(tiles) {
  let n = 0;
  for (const tile of tiles.visibleTiles) if (tile.geometricError > 0) n++;
  return n;
}
