// The 3D view: the body and four legs on the floor, the targets as ghosts
// beside them, each leg labelled, the body's axes, shadows and (when the board
// reports them) the body's pose and rings where the feet touch the floor.
// Scene units are the geometry's (millimetres to the physics model).
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { legPoints, readBody } from './kinematics.js';
import { BODY_COLOUR, LEG_COLOURS, LIMP_COLOUR } from './palette.js';
import { BODY_HEIGHT, GEOMETRY, LEGS } from './robot.js';

const AXIS_LENGTH = 30;
const LABEL_HEIGHT = 12;
const SHADOW_SPAN = 160;

// Body frame (x, y horizontal, z up) to three's frame (y up).
const toScene = ([x, y, z]) => new THREE.Vector3(x, z, -y);

// A text that always faces the camera, `height` scene units tall.
function label(text, colour, height = 7) {
  const canvas = document.createElement('canvas');
  const g = canvas.getContext('2d');
  const font = 'bold 48px system-ui, sans-serif';
  g.font = font;
  canvas.width = Math.ceil(g.measureText(text).width) + 16;
  canvas.height = 64;
  g.font = font;
  g.fillStyle = colour;
  g.textBaseline = 'middle';
  g.fillText(text, 8, 34);
  const sprite = new THREE.Sprite(
    new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(canvas), depthTest: false, transparent: true }),
  );
  sprite.scale.set((height * canvas.width) / canvas.height, height, 1);
  sprite.renderOrder = 2;
  return sprite;
}

class LegSegments {
  constructor(parent, colour, { ghost, footRadius }) {
    this.material = new THREE.MeshStandardMaterial({
      color: colour,
      transparent: ghost,
      opacity: ghost ? 0.3 : 1,
      depthWrite: !ghost,
    });
    this.links = [0, 1, 2].map(() => this.add(parent, new THREE.CylinderGeometry(1, 1, 1, 12), ghost));
    this.joints = [0, 1, 2, 3].map((i) =>
      this.add(parent, new THREE.SphereGeometry(i === 3 ? footRadius : 2.6, 16, 12), ghost),
    );
    this.radius = ghost ? 1.2 : 1.8;
  }

  add(parent, geometry, ghost) {
    const mesh = new THREE.Mesh(geometry, this.material);
    mesh.castShadow = !ghost;
    parent.add(mesh);
    return mesh;
  }

  set visible(on) {
    for (const m of [...this.links, ...this.joints]) m.visible = on;
  }

  place(points) {
    const v = points.map(toScene);
    v.forEach((p, i) => this.joints[i].position.copy(p));
    this.links.forEach((link, i) => {
      const from = v[i];
      const to = v[i + 1];
      const length = from.distanceTo(to);
      link.position.copy(from).add(to).multiplyScalar(0.5);
      link.scale.set(this.radius, Math.max(length, 1e-3), this.radius);
      link.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.clone().sub(from).normalize());
    });
  }
}

export class RobotView {
  constructor(container) {
    this.container = container;
    this.geometry = GEOMETRY;
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.renderer.shadowMap.enabled = true;
    container.appendChild(this.renderer.domElement);

    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xf4f1ea);
    this.camera = new THREE.PerspectiveCamera(40, 1, 1, 3000);
    this.camera.position.set(150, 120, 190);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.set(0, 25, 0);
    this.controls.minDistance = 60;
    this.controls.maxDistance = 900;
    this.controls.update();
    this.followed = new THREE.Vector3();

    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x777766, 2.0));
    const sun = new THREE.DirectionalLight(0xffffff, 1.8);
    sun.position.set(60, 200, 40);
    sun.castShadow = true;
    sun.shadow.mapSize.set(1024, 1024);
    Object.assign(sun.shadow.camera, {
      left: -SHADOW_SPAN,
      right: SHADOW_SPAN,
      top: SHADOW_SPAN,
      bottom: -SHADOW_SPAN,
    });
    sun.shadow.camera.far = 600;
    this.scene.add(sun, sun.target);
    this.sun = sun;

    // The floor at height 0: a grid of 10 units and a plane that takes the shadows.
    this.floor = new THREE.GridHelper(300, 30, 0xb0a890, 0xd8d2c4);
    this.scene.add(this.floor);
    const ground = new THREE.Mesh(new THREE.PlaneGeometry(300, 300), new THREE.ShadowMaterial({ opacity: 0.25 }));
    ground.rotation.x = -Math.PI / 2;
    ground.position.y = 0.02;
    ground.receiveShadow = true;
    this.scene.add(ground);
    this.scene.add(this.axes());

    // The body and the legs move together in one group, at the body's pose.
    this.robot = new THREE.Group();
    this.scene.add(this.robot);
    this.contacts = Array.from({ length: LEGS }, () => {
      const ring = new THREE.Mesh(
        new THREE.RingGeometry(3.5, 5.5, 32),
        new THREE.MeshBasicMaterial({ color: 0x2a9d3f, side: THREE.DoubleSide }),
      );
      ring.rotation.x = -Math.PI / 2;
      ring.visible = false;
      this.scene.add(ring);
      return ring;
    });
    this.setBody(readBody());

    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    this.renderer.setAnimationLoop(() => this.renderer.render(this.scene, this.camera));
  }

  // The body frame's axes in a corner of the floor: x forward (the nose), y to
  // the left, z up.
  axes() {
    const group = new THREE.Group();
    const origin = new THREE.Vector3(-135, 0.1, 20);
    for (const [name, direction] of [
      ['x', [1, 0, 0]],
      ['y', [0, 1, 0]],
      ['z', [0, 0, 1]],
    ]) {
      const d = toScene(direction);
      group.add(new THREE.ArrowHelper(d, origin, AXIS_LENGTH, 0x555555, 6, 3.5));
      const text = label(name, '#444', 9);
      text.position.copy(origin).addScaledVector(d, AXIS_LENGTH + 7);
      group.add(text);
    }
    return group;
  }

  // The body the legs hang from: its box, nose, and the four legs with their labels.
  setBody(body) {
    this.bodyShape = body;
    this.robot.clear();
    const [hx, hy, hz] = body.half_size;
    this.body = new THREE.Mesh(
      new THREE.BoxGeometry(hx * 2, hz * 2, hy * 2),
      new THREE.MeshStandardMaterial({ color: BODY_COLOUR }),
    );
    this.body.castShadow = true;
    this.robot.add(this.body);
    const nose = new THREE.Mesh(new THREE.ConeGeometry(4, 10, 16), new THREE.MeshStandardMaterial({ color: 0xffffff }));
    nose.rotation.z = -Math.PI / 2;
    nose.position.set(hx + 5, 0, 0);
    this.robot.add(nose);
    const legOptions = { footRadius: body.foot_radius };
    this.legs = LEG_COLOURS.map((c) => new LegSegments(this.robot, c, { ...legOptions, ghost: false }));
    this.ghosts = LEG_COLOURS.map((c) => new LegSegments(this.robot, c, { ...legOptions, ghost: true }));
    // Each leg's name above its knee (placed with the leg).
    this.labels = LEG_COLOURS.map((colour, leg) => {
      const text = label(`leg ${leg}`, colour);
      this.robot.add(text);
      return text;
    });
  }

  setGeometry(geometry) {
    this.geometry = geometry;
  }

  resize() {
    const { clientWidth: w, clientHeight: h } = this.container;
    if (!w || !h) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  }

  // degrees: [leg][coxa, femur, tibia] of the legs as drawn solid; targets
  // likewise, with null for a leg without targets to show. limp: the servos get
  // no pulses they hold to (relax). body: the physics' pose (metres, degrees);
  // without it the body stands at the sequences' height, its feet on the floor.
  // Returns the drawn joint points per leg in the body frame.
  show({ degrees, targets, limp = false, body = null, contacts = null }) {
    const shape = this.bodyShape;
    const drawn = degrees.map((d, leg) => legPoints(leg, d, this.geometry, shape));
    drawn.forEach((points, leg) => {
      this.legs[leg].place(points);
      this.labels[leg].position.copy(toScene(points[2])).add(new THREE.Vector3(0, LABEL_HEIGHT, 0));
      this.legs[leg].material.color.set(limp ? LIMP_COLOUR : LEG_COLOURS[leg]);
      const target = targets?.[leg];
      this.ghosts[leg].visible = Boolean(target);
      if (target) this.ghosts[leg].place(legPoints(leg, target, this.geometry, shape));
    });

    if (body) {
      const units = 1 / shape.metres_per_unit;
      const rad = Math.PI / 180;
      this.robot.position.copy(toScene([(body.x ?? 0) * units, (body.y ?? 0) * units, (body.z ?? 0) * units]));
      // Yaw about z, then pitch about y, then roll about x (R = Rz Ry Rx), in three's axes.
      this.robot.rotation.set((body.roll ?? 0) * rad, (body.yaw ?? 0) * rad, -(body.pitch ?? 0) * rad, 'YZX');
    } else {
      this.robot.position.set(0, BODY_HEIGHT + shape.foot_radius, 0);
      this.robot.rotation.set(0, 0, 0);
    }
    this.robot.updateMatrixWorld(true);
    this.follow();
    this.feetInWorld = drawn.map((points) => this.robot.localToWorld(toScene(points[3])));
    this.feetInWorld.forEach((foot, leg) => {
      const ring = this.contacts[leg];
      ring.visible = Boolean(contacts?.[leg]);
      ring.position.set(foot.x, 0.1, foot.z);
    });
    return drawn;
  }

  // The camera and the shadow keep the body in the middle as it travels.
  follow() {
    const delta = new THREE.Vector3(this.robot.position.x, 0, this.robot.position.z).sub(this.followed);
    if (delta.lengthSq() === 0) return;
    this.followed.add(delta);
    this.camera.position.add(delta);
    this.controls.target.add(delta);
    this.sun.position.add(delta);
    this.sun.target.position.add(delta);
    this.controls.update();
  }
}
