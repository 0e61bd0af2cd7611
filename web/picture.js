// Saves the picture as a PNG file. The canvas keeps no drawing buffer
// between frames (that would cost every frame a copy), and the browser
// clears it once it has shown it: the picture is drawn and copied in one
// go. What the page shows over the picture in HTML (a measurement's length)
// is painted onto the copy by `decorate(context, scale)`, scale being
// canvas pixels per CSS pixel.
export function savePicture(renderer, scene, camera, name, decorate = () => {}) {
  renderer.render(scene, camera);
  const source = renderer.domElement;
  const copy = document.createElement('canvas');
  copy.width = source.width;
  copy.height = source.height;
  const context = copy.getContext('2d');
  context.drawImage(source, 0, 0);
  decorate(context, source.width / source.clientWidth);
  copy.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }, 'image/png');
}

// view-20250102-030405.png: pictures saved one after another sort in order.
export function pictureName(date = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `view-${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}.png`;
}
