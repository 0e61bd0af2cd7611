// How many decimals show a length to `share` of the model's size: figures
// finer than the model warrants are noise, coarser ones lose what a user
// wants to read off (a millimetre on a statue, a centimetre on a building).
export function decimalsFor(size, share) {
  if (!(size > 0)) return 3;
  return Math.max(0, Math.min(9, Math.ceil(-Math.log10(size * share))));
}
