// A failure stays on screen over the picture: a missing or broken tileset
// must never leave a blank page. The first few failures are spelled out,
// the rest counted.
const SPELLED_OUT = 3;
const failures = [];

export function showMessage(text) {
  failures.push(text);
  const box = document.getElementById('message');
  const extra = failures.length - SPELLED_OUT;
  box.textContent = failures.slice(0, SPELLED_OUT).join('\n\n') +
    (extra > 0 ? `\n\n... and ${extra} more failure${extra > 1 ? 's' : ''}` : '');
  box.hidden = false;
}
