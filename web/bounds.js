import * as THREE from 'three';

// The box of every tile on screen, coloured by its level in the tree:
// the root red, each level below a step further round the colour wheel.
export function levelColour(level) {
  return new THREE.Color().setHSL((level * 0.14) % 1, 0.85, 0.55);
}

export class TileBounds {
  constructor(tiles) {
    this.tiles = tiles;
    this.group = new THREE.Group();
    this.group.visible = false;
    tiles.group.add(this.group); // boxes are in the tileset's frame
    this.stale = true;
    tiles.addEventListener('tile-visibility-change', () => { this.stale = true; });
  }

  setVisible(on) {
    this.group.visible = on;
    this.stale = true;
  }

  // Rebuilds the boxes when the set of tiles on screen changed.
  refresh() {
    if (!this.group.visible || !this.stale) return;
    this.stale = false;
    for (const holder of [...this.group.children]) {
      holder.children[0].geometry.dispose();
      holder.children[0].material.dispose();
      this.group.remove(holder);
    }
    const box = new THREE.Box3();
    for (const tile of this.tiles.visibleTiles) {
      const holder = new THREE.Group();
      holder.matrixAutoUpdate = false;
      tile.engineData.boundingVolume.getOBB(box, holder.matrix);
      const helper = new THREE.Box3Helper(box.clone(), levelColour(tile.internal.depth));
      // Over the surface, or most boxes would hide inside the model.
      helper.material.depthTest = false;
      helper.renderOrder = 1;
      holder.add(helper);
      this.group.add(holder);
    }
  }
}
