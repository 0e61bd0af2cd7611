import * as THREE from 'three';
import { DebugTilesPlugin } from '3d-tiles-renderer/plugins';

// The box of every tile on screen, coloured by its level in the tree:
// the root red, each level below a step further round the colour wheel.
export function levelColour(level, target = new THREE.Color()) {
  return target.setHSL((level * 0.14) % 1, 0.85, 0.55);
}

// The renderer's debug plugin draws each tile's own bounding volume where
// the tile is, with the tile's transform and all its ancestors' applied,
// and keeps the set in step with the tiles on screen; we only paint them.
// With its tile colour mode left at none and unlit off, it leaves the tiles'
// materials to Appearance.
export class TileBounds {
  constructor(tiles) {
    this.plugin = new DebugTilesPlugin({
      displayBoxBounds: false,
      boundsColorMode: DebugTilesPlugin.ColorModes.CUSTOM_COLOR,
      // Called for each box's lines and its faint fill after every update()
      // call, including those that find nothing changed: every frame. Fills
      // stacked over many tiles would tint the whole model: only the lines
      // are drawn, over the surface, or most boxes would hide inside the
      // model. (The plugin's own depth colouring spreads a ramp over the
      // deepest level known, which changes as external tilesets arrive, and
      // leaves the fills drawn.)
      customColorCallback: (tile, object) => {
        levelColour(tile.internal.depth, object.material.color);
        object.visible = object.isLineSegments === true;
        object.material.depthTest = false;
        object.renderOrder = 1;
      },
    });
    tiles.registerPlugin(this.plugin);
  }

  setVisible(on) {
    this.plugin.displayBoxBounds = on;
  }
}
