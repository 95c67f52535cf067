// The robot's leg geometry as the drawing uses it: servo ticks to joint angles
// (one tick is 3 degrees, with the coxa, femur and tibia offsets of the inverse
// kinematics) and those angles back to joint positions in the body frame.

export const JOINTS = ['coxa', 'femur', 'tibia'];
export const TICK_WINDOW = [20, 40];

// What the firmware's inverse kinematics uses; a hello from the board replaces it.
export const DEFAULT_GEOMETRY = {
  mount_offset: 7.644, // coxa axis to femur joint
  femur: 17.335,
  tibia: 46.987,
  body_height: 44,
  degrees_per_tick: 3,
  offsets: { coxa: 45, femur: 123, tibia: 50 },
};

// The firmware fixes no body size; this is the drawing's own: mounts sit at
// (±BODY_HALF, ±BODY_HALF).
export const BODY_HALF = 12;

// Signs that carry the body axes into each leg's mirrored frame (leg 0..3).
const SIGN_X = [1, 1, -1, -1];
const SIGN_Y = [1, -1, 1, -1];
const SWAPPED = [false, true, true, false];

const first = (...values) => values.find((v) => typeof v === 'number' && Number.isFinite(v));

// Accepts the names a hello may use and fills the rest from the defaults.
export function readGeometry(g = {}) {
  const d = DEFAULT_GEOMETRY;
  const o = g.offsets ?? {};
  return {
    mount_offset: first(g.mount_offset, g.R, g.coxa_length, g.coxa, d.mount_offset),
    femur: first(g.femur, g.femur_length, g.A, d.femur),
    tibia: first(g.tibia, g.tibia_length, g.B, d.tibia),
    body_height: first(g.body_height, g.height, d.body_height),
    degrees_per_tick: first(g.degrees_per_tick, d.degrees_per_tick),
    offsets: {
      coxa: first(o.coxa, g.coxa_offset, d.offsets.coxa),
      femur: first(o.femur, g.femur_offset, d.offsets.femur),
      tibia: first(o.tibia, g.tibia_offset, d.offsets.tibia),
    },
  };
}

// Ticks of one leg [coxa, femur, tibia] to joint angles in degrees: the coxa's
// swing in the leg's frame, the femur's elevation above the horizontal and the
// knee's inner angle between femur and tibia.
export function ticksToDegrees(ticks, geometry = DEFAULT_GEOMETRY) {
  const k = geometry.degrees_per_tick;
  const o = geometry.offsets;
  return [ticks[0] * k - o.coxa, o.femur - ticks[1] * k, ticks[2] * k - o.tibia];
}

export const inWindow = (tick) => tick >= TICK_WINDOW[0] && tick <= TICK_WINDOW[1];

export function mountOf(leg) {
  return [SIGN_X[leg] * BODY_HALF, SIGN_Y[leg] * BODY_HALF, 0];
}

// Joint positions of one leg in the body frame (x, y horizontal, z up, the
// mount at z 0): [mount, femur joint, knee, foot].
export function legPoints(leg, degrees, geometry = DEFAULT_GEOMETRY) {
  const rad = Math.PI / 180;
  const [theta, phi, kappa] = degrees.map((d) => d * rad);
  const { mount_offset: r, femur: a, tibia: b } = geometry;
  // Outward distance and height along the leg's vertical plane.
  const plane = [
    [0, 0],
    [r, 0],
    [r + a * Math.cos(phi), a * Math.sin(phi)],
    [r + a * Math.cos(phi) - b * Math.cos(phi + kappa), a * Math.sin(phi) - b * Math.sin(phi + kappa)],
  ];
  // Legs 1 and 2 measure the coxa angle from the other axis.
  const [ca, cb] = SWAPPED[leg] ? [Math.sin(theta), Math.cos(theta)] : [Math.cos(theta), Math.sin(theta)];
  const m = mountOf(leg);
  return plane.map(([out, up]) => [m[0] + SIGN_X[leg] * out * ca, m[1] + SIGN_Y[leg] * out * cb, up]);
}

// The four legs from a state's [leg][joint] ticks (or degrees when given).
export function poseFromTicks(ticks, geometry = DEFAULT_GEOMETRY) {
  return ticks.map((legTicks, leg) => legPoints(leg, ticksToDegrees(legTicks, geometry), geometry));
}
