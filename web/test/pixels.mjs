// What a person would see in a screenshot, as numbers.

// The viewer's background (web/stage.js); lit grey is never this blue.
const BACKGROUND = [0x1e, 0x3a, 0x5f];

// 1 where the model is, 0 where the background shows.
export function silhouette({ width, height, rgba }) {
  const mask = new Uint8Array(width * height);
  for (let k = 0; k < mask.length; k++) {
    let far = false;
    for (let c = 0; c < 3; c++) far ||= Math.abs(rgba[4 * k + c] - BACKGROUND[c]) > 3;
    mask[k] = far ? 1 : 0;
  }
  return mask;
}

// A render against the full-resolution one of the same camera, as shares
// of the full render's model pixels: pixels whose silhouette differs, and
// holes: background where the full render has model more than `margin`
// pixels inside its outline (nearer, a stand-in's outline may lie within its
// screen-space error; further in, background is a crack).
export function compareSilhouettes(mask, full, width, margin) {
  const inside = erode(full, width, full.length / width, margin);
  let model = 0, differ = 0, holes = 0;
  for (let k = 0; k < full.length; k++) {
    model += full[k];
    if (mask[k] !== full[k]) differ++;
    if (inside[k] && !mask[k]) holes++;
  }
  return { model, differ: differ / model, holes: holes / model };
}

// Pixels whose every neighbour within r (a square) is set.
export function erode(mask, width, height, r) {
  const rows = new Uint8Array(mask.length), out = new Uint8Array(mask.length);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let all = 1;
      for (let d = -r; d <= r && all; d++) all = x + d >= 0 && x + d < width && mask[y * width + x + d];
      rows[y * width + x] = all ? 1 : 0;
    }
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let all = 1;
      for (let d = -r; d <= r && all; d++) all = y + d >= 0 && y + d < height && rows[(y + d) * width + x];
      out[y * width + x] = all ? 1 : 0;
    }
  return out;
}

// The box of the model's pixels and their share of the frame.
export function extent(mask, width, height) {
  let minX = width, minY = height, maxX = -1, maxY = -1, count = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!mask[y * width + x]) continue;
      count++;
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
  }
  return { minX, minY, maxX, maxY, cover: count / (width * height) };
}

// Shares of the model's pixels by hue, in six 60-degree bands starting at
// red (red, yellow, green, cyan, blue, magenta), counting only coloured
// pixels (saturation above 0.25); `grey` is the share of the rest.
export function hueBands({ rgba }, mask) {
  const bands = [0, 0, 0, 0, 0, 0];
  let grey = 0, model = 0;
  for (let k = 0; k < mask.length; k++) {
    if (!mask[k]) continue;
    model++;
    const r = rgba[4 * k] / 255, g = rgba[4 * k + 1] / 255, b = rgba[4 * k + 2] / 255;
    const max = Math.max(r, g, b), min = Math.min(r, g, b);
    if (max === 0 || (max - min) / max < 0.25) { grey++; continue; }
    const d = max - min;
    let h = max === r ? ((g - b) / d + 6) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
    bands[Math.floor(((h * 60 + 30) % 360) / 60)]++;
  }
  return { bands: bands.map((n) => n / model), grey: grey / model };
}
