// Opens ?tileset=URL in CesiumJS with nothing else in the scene (no globe,
// imagery or sky: they would reach for the network) and sets
// <html data-loaded="yes"> once every tile the view needs is drawn.
// With &globe=1 (a tileset placed on the globe): the WGS 84 ellipsoid as a
// plain globe, still without imagery or terrain, and the camera goes to the
// tileset as a user's would (zoomTo). window.cesium holds the widget and
// the tileset for the test's scripts.
/* global Cesium */
const params = new URLSearchParams(location.search);
const url = params.get('tileset'), globe = params.get('globe') === '1';
const widget = new Cesium.CesiumWidget('cesium', {
  baseLayer: false, skyBox: false, skyAtmosphere: false,
  ...(globe ? { terrainProvider: new Cesium.EllipsoidTerrainProvider() } : { globe: false }),
});
widget.scene.backgroundColor = Cesium.Color.fromCssColorString('#1e3a5f');
if (globe) widget.scene.globe.baseColor = Cesium.Color.fromCssColorString('#5a6470');
// The sun of a fixed morning, so that the pictures are the same any day.
widget.clock.currentTime = Cesium.JulianDate.fromIso8601('2025-06-21T09:00:00Z');
widget.clock.shouldAnimate = false;

const tileset = await Cesium.Cesium3DTileset.fromUrl(url);
widget.scene.primitives.add(tileset);
window.cesium = { widget, tileset };
tileset.tileFailed.addEventListener((e) => console.error(`tile failed: ${e.url}: ${e.message}`));
let placed = false, settled = 0;
widget.scene.postRender.addEventListener(() => {
  const loaded = placed && tileset.tilesLoaded && (!globe || widget.scene.globe.tilesLoaded);
  settled = loaded ? settled + 1 : 0;
  // Drawn in the frame after the last tile arrived.
  if (settled === 2) document.documentElement.dataset.loaded = 'yes';
});
if (globe) {
  await widget.zoomTo(tileset, new Cesium.HeadingPitchRange(0.6, -0.3, 0));
} else {
  widget.camera.viewBoundingSphere(tileset.boundingSphere, new Cesium.HeadingPitchRange(0.6, -0.6, 0));
  widget.camera.lookAtTransform(Cesium.Matrix4.IDENTITY);
}
placed = true;
