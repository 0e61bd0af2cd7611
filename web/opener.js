import { query } from './address.js';

// Another tileset, opened by URL from the field beside the picture or by
// dropping a link on the page: the page opens afresh for it (its own
// framing, up axis and colours), which also puts it in the history.
export function wireOpener(doc, win) {
  const form = doc.getElementById('open-form'), field = doc.getElementById('open-url');
  const open = (url) => {
    const wanted = url.trim();
    if (wanted) win.location.assign(`${win.location.pathname}?${query([['tileset', wanted]])}`);
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    open(field.value);
  });
  // Whatever is dragged over the page may be dropped: what it carries is
  // known only on the drop (a link is opened, anything else is left alone,
  // where the browser would have left the viewer for it).
  doc.addEventListener('dragover', (e) => e.preventDefault());
  doc.addEventListener('drop', (e) => {
    e.preventDefault();
    // A uri-list may hold comments (#) and several links: the first link.
    const list = e.dataTransfer.getData('text/uri-list');
    const link = list ? list.split(/\r?\n/).find((l) => l.trim() && !l.startsWith('#')) : e.dataTransfer.getData('text/plain');
    if (link) open(link);
  });
}
