// The 3D view: the body and four legs at the servos' positions, the targets as
// ghosts beside them, the floor and (when the board reports them) the body's
// pose and the feet on the floor.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { BODY_HALF, legPoints } from './kinematics.js';
import { BODY_HEIGHT, GEOMETRY, LEGS } from './robot.js';

const LEG_COLOURS = [0xe4572e, 0x29a19c, 0xf3a712, 0x6a4c93];
const LIMP_COLOUR = 0x8a8a8a;

// Body frame (x, y horizontal, z up) to three's frame (y up).
const toScene = ([x, y, z]) => new THREE.Vector3(x, z, -y);

class LegSegments {
  constructor(scene, colour, { ghost }) {
    this.material = new THREE.MeshStandardMaterial({
      color: colour,
      transparent: ghost,
      opacity: ghost ? 0.35 : 1,
      depthWrite: !ghost,
    });
    this.links = [0, 1, 2].map(() => {
      const mesh = new THREE.Mesh(new THREE.CylinderGeometry(1, 1, 1, 12), this.material);
      scene.add(mesh);
      return mesh;
    });
    this.joints = [0, 1, 2, 3].map((i) => {
      const mesh = new THREE.Mesh(new THREE.SphereGeometry(i === 3 ? 1.6 : 1.9, 16, 12), this.material);
      scene.add(mesh);
      return mesh;
    });
    this.radius = ghost ? 0.9 : 1.2;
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
    container.appendChild(this.renderer.domElement);

    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xf4f1ea);
    this.camera = new THREE.PerspectiveCamera(40, 1, 1, 2000);
    this.camera.position.set(95, 70, 120);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.set(0, -20, 0);
    this.controls.minDistance = 40;
    this.controls.maxDistance = 600;
    this.controls.update();

    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x777766, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(60, 120, 40);
    this.scene.add(sun);

    this.floor = new THREE.GridHelper(200, 20, 0xb0a890, 0xd8d2c4);
    this.floor.position.y = -BODY_HEIGHT;
    this.scene.add(this.floor);

    // The body and the legs move together in one group when the board reports a pose.
    this.robot = new THREE.Group();
    this.scene.add(this.robot);
    this.bodyMaterial = new THREE.MeshStandardMaterial({ color: 0x3d405b });
    this.body = new THREE.Mesh(new THREE.BoxGeometry(BODY_HALF * 2 + 4, 5, BODY_HALF * 2 + 4), this.bodyMaterial);
    this.body.position.y = 2.5;
    this.robot.add(this.body);
    const nose = new THREE.Mesh(new THREE.ConeGeometry(2, 5, 12), new THREE.MeshStandardMaterial({ color: 0xffffff }));
    nose.rotation.z = -Math.PI / 2;
    nose.position.set(BODY_HALF + 4, 2.5, 0);
    this.robot.add(nose);

    this.legs = LEG_COLOURS.map((c) => new LegSegments(this.robot, c, { ghost: false }));
    this.ghosts = LEG_COLOURS.map((c) => new LegSegments(this.robot, c, { ghost: true }));
    this.contacts = Array.from({ length: LEGS }, () => {
      const ring = new THREE.Mesh(
        new THREE.RingGeometry(2.2, 3.4, 24),
        new THREE.MeshBasicMaterial({ color: 0x2a9d3f, side: THREE.DoubleSide }),
      );
      ring.rotation.x = -Math.PI / 2;
      ring.visible = false;
      this.scene.add(ring);
      return ring;
    });
    this.setGeometry(GEOMETRY);

    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    this.renderer.setAnimationLoop(() => this.renderer.render(this.scene, this.camera));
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

  // degrees: [leg][coxa, femur, tibia] of the servos; targets likewise, with
  // null for a leg whose targets the servos would not follow. limp: the servos
  // get no full pulses (relax). Returns the drawn joint points per leg.
  show({ degrees, targets, limp = false, body = null, contacts = null }) {
    const drawn = degrees.map((d, leg) => legPoints(leg, d, this.geometry));
    drawn.forEach((points, leg) => {
      this.legs[leg].place(points);
      this.legs[leg].material.color.setHex(limp ? LIMP_COLOUR : LEG_COLOURS[leg]);
      const target = targets?.[leg];
      this.ghosts[leg].visible = Boolean(target);
      if (target) this.ghosts[leg].place(legPoints(leg, target, this.geometry));
    });

    if (body) {
      const rad = Math.PI / 180;
      this.robot.position.copy(toScene([body.x ?? 0, body.y ?? 0, body.z ?? 0]));
      // roll about the body's x axis, pitch about y, yaw about z, in three's axes.
      this.robot.rotation.set((body.roll ?? 0) * rad, (body.yaw ?? 0) * rad, -(body.pitch ?? 0) * rad, 'YXZ');
    } else {
      this.robot.position.set(0, 0, 0);
      this.robot.rotation.set(0, 0, 0);
    }
    this.robot.updateMatrixWorld(true);
    drawn.forEach((points, leg) => {
      const ring = this.contacts[leg];
      ring.visible = Boolean(contacts?.[leg]);
      if (ring.visible) {
        const foot = this.robot.localToWorld(toScene(points[3]));
        ring.position.set(foot.x, this.floor.position.y + 0.05, foot.z);
      }
    });
    return drawn;
  }
}
