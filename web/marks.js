import * as THREE from 'three';

const COLOUR = 0xffd21f;

// The picked points on the picture, and the line between the two of a
// measurement with its length beside it. Drawn over the model (no depth
// test), as dots of a fixed size on screen and a one-pixel line: as points
// and lines, three.js does not count them among the triangles drawn. Each
// is placed at its point and holds only offsets from it, since float
// coordinates near a map position of millions would be off by a decimetre.
export class Marks {
  constructor(scene, label) {
    this.group = new THREE.Group();
    this.group.renderOrder = 2;
    scene.add(this.group);
    this.label = label;
    this.dot = new THREE.PointsMaterial({ color: COLOUR, size: 9, sizeAttenuation: false, depthTest: false,
      map: roundDot(), alphaTest: 0.5, transparent: true });
    this.line = new THREE.LineBasicMaterial({ color: COLOUR, depthTest: false, transparent: true });
    this.points = [];
    this.text = '';
  }

  // points: world positions (none, one or two); text: the label at the
  // middle of a line.
  show(points, text = '') {
    for (const o of [...this.group.children]) {
      o.geometry.dispose();
      this.group.remove(o);
    }
    this.points = points.map((p) => p.clone());
    this.text = text;
    for (const p of this.points) {
      const dot = new THREE.Points(new THREE.BufferGeometry().setAttribute('position',
        new THREE.Float32BufferAttribute([0, 0, 0], 3)), this.dot);
      dot.position.copy(p);
      dot.renderOrder = 3;
      this.group.add(dot);
    }
    if (this.points.length === 2) {
      const [a, b] = this.points;
      const d = b.clone().sub(a);
      const line = new THREE.Line(new THREE.BufferGeometry().setAttribute('position',
        new THREE.Float32BufferAttribute([0, 0, 0, d.x, d.y, d.z], 3)), this.line);
      line.position.copy(a);
      line.renderOrder = 2;
      this.group.add(line);
    }
    this.group.updateMatrixWorld(true);
  }

  // After each frame: the label follows the middle of the line on screen.
  placeLabel(camera, canvas) {
    const shown = this.points.length === 2 && this.text !== '';
    this.label.hidden = !shown;
    if (!shown) return;
    const middle = this.points[0].clone().add(this.points[1]).multiplyScalar(0.5).project(camera);
    if (middle.z > 1) { this.label.hidden = true; return; }  // behind the camera
    this.label.textContent = this.text;
    this.label.style.left = `${((middle.x + 1) / 2) * canvas.clientWidth}px`;
    this.label.style.top = `${((1 - middle.y) / 2) * canvas.clientHeight}px`;
  }
}

// The label as placeLabel left it, painted on a copy of the picture.
export function paintLabel(label, canvas, context, scale) {
  if (label.hidden) return;
  const style = getComputedStyle(label);
  context.save();
  context.scale(scale, scale);
  context.font = `${style.fontSize} ${style.fontFamily}`;
  const box = label.getBoundingClientRect(), frame = canvas.getBoundingClientRect();
  const x = box.left - frame.left, y = box.top - frame.top, w = box.width, h = box.height;
  context.fillStyle = style.backgroundColor;
  context.fillRect(x, y, w, h);
  context.fillStyle = style.color;
  context.textBaseline = 'middle';
  context.fillText(label.textContent, x + parseFloat(style.paddingLeft), y + h / 2);
  context.restore();
}

// A disc with a dark rim, so that a dot shows on light and dark surfaces.
function roundDot() {
  const size = 32, c = document.createElement('canvas');
  c.width = c.height = size;
  const g = c.getContext('2d');
  g.beginPath();
  g.arc(size / 2, size / 2, size / 2 - 1, 0, 2 * Math.PI);
  g.fillStyle = '#202020';
  g.fill();
  g.beginPath();
  g.arc(size / 2, size / 2, size / 2 - 6, 0, 2 * Math.PI);
  g.fillStyle = '#ffffff';
  g.fill();
  const texture = new THREE.CanvasTexture(c);
  texture.colorSpace = THREE.SRGBColorSpace;
  return texture;
}
