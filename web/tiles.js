import { TilesRenderer } from '3d-tiles-renderer';
import { UpdateOnChangePlugin } from '3d-tiles-renderer/plugins';
import { addDecoders } from './decoders.js';
import { loadFailure } from './message.js';

// The renderer's own judgement of whether anything changed since its last
// update: a tile arrived, tiles were opened up, the camera moved, its
// resolution changed, or someone set needsUpdate. update() skips its
// traversal when nothing did; the answer is kept so that the page skips
// drawing the frame on the same judgement.
class ChangeWatch extends UpdateOnChangePlugin {
  constructor() {
    super();
    this.changed = false;
  }

  doTilesNeedUpdate() {
    this.changed = super.doTilesNeedUpdate();
    return this.changed;
  }
}

// The tileset streamed for one camera. The group turns the model's up axis
// onto three.js's y (web/upaxis.js). (The renderer's reorientation plugin
// would turn a z-up tileset too, but it takes a tileset whose centre is a
// few thousand kilometres from the origin for one on the globe, as a mesh in
// projected map coordinates is, and turns it to that spot's horizon.)
//   tiles     the renderer; call update() every frame, it works only on change
//   changes   changes.changed: the last update() found something changed;
//             set changes.needsUpdate when what the renderer wants changes
//             (its error target, say)
//   settled   () => whether the last update had all it needed
export function openTileset(url, camera, renderer, errorTarget, onFailure) {
  const tiles = new TilesRenderer(url);
  addDecoders(tiles);
  const changes = new ChangeWatch();
  tiles.registerPlugin(changes);
  tiles.errorTarget = errorTarget;
  tiles.setCamera(camera);
  tiles.setResolutionFromRenderer(camera, renderer);
  tiles.addEventListener('load-error', ({ tile, error, url: failed }) => {
    onFailure(loadFailure(tile ? 'a tile' : 'the tileset', failed, error, location.href));
  });

  // All that a complete picture needs is loaded: no tile is queued, fetched
  // or parsed, nothing failed or was refused for room, and the last update
  // opened up no tiles. Opening a tile up sets the plugin's needsUpdate, for
  // another pass to look into the tiles below it; an update that opens up
  // more than a few hundred leaves the rest to a queue that may run while
  // nothing loads. The renderer's tiles-load-end event cannot tell this: it
  // fires once its queues are empty, and a tile whose response is still
  // being read is in none of them (it counts as downloading), so the event
  // came before the last tiles of a view had arrived.
  const settled = () => {
    const { stats } = tiles;
    return tiles.root !== null && pending(tiles) === 0 && stats.failed === 0 && stats.refused === 0 &&
      !changes.needsUpdate;
  };
  return { tiles, changes, settled };
}

export function pending({ stats }) {
  return stats.queued + stats.downloading + stats.parsing;
}

// Tiles on screen that stand in for finer ones: those with children. (A
// full-resolution tile declares an error too, its rounding to its lattice.)
export function standInsDrawn(tiles) {
  let n = 0;
  for (const tile of tiles.visibleTiles) if (tile.children.length > 0) n++;
  return n;
}
