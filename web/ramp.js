// Confidence as colour: 0 red, through yellow and green, to 1 blue; values
// outside [0, 1] take the colour of the nearer end. The colours are sRGB
// bytes, as they show on screen (lit full on) and in the legend.
export const STOPS = [
  [0.0, [215, 48, 39]],
  [0.33, [250, 220, 60]],
  [0.66, [60, 180, 75]],
  [1.0, [40, 90, 220]],
];

export function rampColour(value, out = [0, 0, 0]) {
  const v = Math.min(1, Math.max(0, Number.isNaN(value) ? 0 : value));
  let k = 1;
  while (k < STOPS.length - 1 && v > STOPS[k][0]) k++;
  const [v0, c0] = STOPS[k - 1], [v1, c1] = STOPS[k];
  const t = (v - v0) / (v1 - v0);
  for (let i = 0; i < 3; i++) out[i] = Math.round(c0[i] + (c1[i] - c0[i]) * t);
  return out;
}
