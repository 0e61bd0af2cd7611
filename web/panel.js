import { HINTS } from './navigation.js';
import { aimLight } from './stage.js';

// The controls beside the picture; each change asks for a new frame.
//   turnUp(axis)   makes the model's axis the up one
export function wirePanel(doc, { tiles, changes, navigation, appearance, legend, bounds, sun, params, redraw, reframe, turnUp }) {
  const $ = (id) => doc.getElementById(id);
  const on = (el, event, fn) => el.addEventListener(event, () => { fn(); redraw(); });

  const sse = $('sse');
  const showSse = () => { $('sse-value').textContent = sse.value === '0' ? '0 (full)' : sse.value; };
  sse.value = String(params.errorTarget);
  showSse();
  on(sse, 'input', () => {
    tiles.errorTarget = Number(sse.value);
    // Which tiles are wanted changes with it, and the renderer looks again
    // by itself only when the camera moves or tiles arrive.
    changes.needsUpdate = true;
    showSse();
  });

  for (const radio of doc.querySelectorAll('input[name=navigation]')) {
    on(radio, 'change', () => {
      navigation.use(radio.value);
      $('navigation-hint').textContent = HINTS[radio.value];
    });
  }
  $('navigation-hint').textContent = HINTS.orbit;
  on($('reframe'), 'click', reframe);

  const colour = $('colour');
  const paint = (mode) => {
    appearance.setMode(mode, tiles);
    legend.show(mode === 'confidence');
  };
  on(colour, 'change', () => paint(colour.value));

  const up = $('up');
  on(up, 'change', () => turnUp(up.value));

  const boundsBox = $('bounds');
  boundsBox.checked = params.bounds;
  bounds.setVisible(params.bounds);
  on(boundsBox, 'change', () => bounds.setVisible(boundsBox.checked));

  const wire = $('wireframe');
  wire.checked = params.wireframe;
  appearance.setWireframe(params.wireframe);
  on(wire, 'change', () => appearance.setWireframe(wire.checked));

  const azimuth = $('light-azimuth'), elevation = $('light-elevation');
  const aim = () => aimLight(sun, Number(azimuth.value), Number(elevation.value));
  aim();
  on(azimuth, 'input', aim);
  on(elevation, 'input', aim);

  // The colour choices the tileset can fill; called as tiles arrive. The
  // first tile decides the starting choice unless the address gave one.
  let chosen = false;
  return function offerColours() {
    colour.querySelector('option[value=vertex]').disabled = !appearance.has.vertex;
    colour.querySelector('option[value=confidence]').disabled = !appearance.has.confidence;
    if (chosen || !(appearance.has.vertex || appearance.has.confidence)) return;
    chosen = true;
    const wanted = params.colour === 'plain' || appearance.has[params.colour] ? params.colour
      : appearance.has.vertex ? 'vertex' : appearance.has.confidence ? 'confidence' : 'plain';
    colour.value = wanted;
    paint(wanted);
  };
}
