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

// What to say of a file that could not be loaded. A fetch that rejects
// (a TypeError, not an HTTP status) for a file of another origin is most
// often that origin's server not letting this page read its files (no
// Access-Control-Allow-Origin header); the browser tells the page no more
// than "Failed to fetch", and the same of a server that does not answer.
export function loadFailure(what, url, error, page) {
  const said = error && error.message ? error.message : String(error);
  const head = `Could not load ${what}: ${url}`;
  const here = new URL(page).origin;
  let there = here;
  try {
    there = new URL(url, page).origin;
  } catch {
    // not a URL at all: the browser's words say enough
  }
  if (!(error instanceof TypeError) || there === here) return `${head}\n${said}`;
  return `${head}\nThe browser could not read it (${said}): the server at ${there} does not allow ` +
    `pages of other origins, such as this one (${here}), to read its files, or it did not answer. ` +
    'Serve the tileset with this project\'s view command (view DIR), which allows them, ' +
    'or have that server send the header "Access-Control-Allow-Origin: *".';
}
