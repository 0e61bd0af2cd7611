// Opens ?tileset=URL in CesiumJS with nothing else in the scene (no globe,
// imagery or sky: they would reach for the network) and sets
// <html data-loaded="yes"> once every tile the view needs is drawn.
/* global Cesium */
const url = new URLSearchParams(location.search).get('tileset');
const widget = new Cesium.CesiumWidget('cesium', {
  baseLayer: false, globe: false, skyBox: false, skyAtmosphere: false,
});
widget.scene.backgroundColor = Cesium.Color.fromCssColorString('#1e3a5f');

const tileset = await Cesium.Cesium3DTileset.fromUrl(url);
widget.scene.primitives.add(tileset);
widget.camera.viewBoundingSphere(tileset.boundingSphere, new Cesium.HeadingPitchRange(0.6, -0.6, 0));
widget.camera.lookAtTransform(Cesium.Matrix4.IDENTITY);
tileset.tileFailed.addEventListener((e) => console.error(`tile failed: ${e.url}: ${e.message}`));
tileset.allTilesLoaded.addEventListener(() => {
  // Drawn in the frame after the last tile arrived.
  widget.scene.postRender.addEventListener(() => { document.documentElement.dataset.loaded = 'yes'; });
});
