// The page's address follows what is on screen (tileset, view, quality,
// colours, up axis, boxes, wireframe), so that it can be copied and shared
// and a reload comes back to the same picture. history.replaceState, not
// pushState: moving the camera fills no history. The browser takes badly
// to hundreds of replaceState calls a second (Chromium throttles them and
// warns), so a change is written at most every THROTTLE_MS, the last one
// always.
const THROTTLE_MS = 300;

export class AddressFollower {
  constructor(win) {
    this.win = win;
    this.written = win.location.search;
    this.wanted = this.written;
    this.lastWrite = -Infinity;
    this.timer = null;
  }

  // entries: [name, value] pairs in the order they read best; null values
  // are left out.
  follow(entries) {
    this.wanted = `?${query(entries)}`;
    if (this.wanted === this.written || this.timer !== null) return;
    const wait = this.lastWrite + THROTTLE_MS - performance.now();
    if (wait <= 0) this.write();
    else this.timer = setTimeout(() => { this.timer = null; this.write(); }, wait);
  }

  write() {
    if (this.wanted === this.written) return;
    const { location, history } = this.win;
    history.replaceState(history.state, '', `${location.pathname}${this.wanted}${location.hash}`);
    this.written = this.wanted;
    this.lastWrite = performance.now();
  }
}

// A query string that stays readable: slashes, colons and commas need no
// escaping in a query, so a tileset's URL and a view read as themselves.
export function query(entries) {
  return entries.filter(([, v]) => v !== null && v !== undefined)
    .map(([k, v]) => `${k}=${encodeURIComponent(String(v)).replace(/%2F/gi, '/').replace(/%3A/gi, ':').replace(/%2C/gi, ',')}`)
    .join('&');
}
