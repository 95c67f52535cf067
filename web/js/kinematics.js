// The robot's leg geometry as the drawing uses it: servo ticks to joint angles
// (one tick is 3 degrees, with the coxa, femur and tibia offsets of the inverse
// kinematics) and those angles back to joint positions in the body frame.

import { BODY, GEOMETRY, JOINTS, LEGS, TICK_WINDOW } from './robot.js';

// Signs that carry the body axes into each leg's mirrored frame (leg 0..3).
const SIGN_X = [1, 1, -1, -1];
const SIGN_Y = [1, -1, 1, -1];
const SWAPPED = [false, true, true, false];

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isTriple = (v) => Array.isArray(v) && v.length === JOINTS.length && v.every(isNumber);

// A hello's geometry, each value checked, the defaults where one is missing.
export function readGeometry(g = {}) {
  const d = GEOMETRY;
  return {
    mount_offset: isNumber(g.mount_offset) ? g.mount_offset : d.mount_offset,
    femur_length: isNumber(g.femur_length) ? g.femur_length : d.femur_length,
    tibia_length: isNumber(g.tibia_length) ? g.tibia_length : d.tibia_length,
    degrees_per_radian: isNumber(g.degrees_per_radian) ? g.degrees_per_radian : d.degrees_per_radian,
    angle_offset_deg: isTriple(g.angle_offset_deg) ? g.angle_offset_deg : d.angle_offset_deg,
    degrees_per_tick: isTriple(g.degrees_per_tick) ? g.degrees_per_tick : d.degrees_per_tick,
  };
}

const isPair = (v) => Array.isArray(v) && v.length === 2 && v.every(isNumber);

// A hello's body, each value checked, the page's own where one is missing.
export function readBody(b = {}) {
  return {
    metres_per_unit: isNumber(b.metres_per_unit) && b.metres_per_unit > 0 ? b.metres_per_unit : BODY.metres_per_unit,
    mounts: Array.isArray(b.mounts) && b.mounts.length === LEGS && b.mounts.every(isPair) ? b.mounts : BODY.mounts,
    half_size: isTriple(b.half_size) ? b.half_size : BODY.half_size,
    foot_radius: isNumber(b.foot_radius) ? b.foot_radius : BODY.foot_radius,
  };
}

// Ticks of one leg [coxa, femur, tibia] to joint angles in degrees.
export function ticksToDegrees(ticks, geometry = GEOMETRY) {
  return ticks.map((t, j) => geometry.angle_offset_deg[j] + t * geometry.degrees_per_tick[j]);
}

export const inWindow = (tick) => tick >= TICK_WINDOW[0] && tick <= TICK_WINDOW[1];

export function mountOf(leg, body = BODY) {
  return [...body.mounts[leg], 0];
}

// Joint positions of one leg in the body frame (x, y horizontal, z up, the
// mounts at z 0): [mount, femur joint, knee, foot].
export function legPoints(leg, degrees, geometry = GEOMETRY, body = BODY) {
  const [theta, phi, kappa] = degrees.map((d) => d / geometry.degrees_per_radian);
  const { mount_offset: r, femur_length: a, tibia_length: b } = geometry;
  // Outward distance and height along the leg's vertical plane.
  const plane = [
    [0, 0],
    [r, 0],
    [r + a * Math.cos(phi), a * Math.sin(phi)],
    [r + a * Math.cos(phi) - b * Math.cos(phi + kappa), a * Math.sin(phi) - b * Math.sin(phi + kappa)],
  ];
  // Legs 1 and 2 measure the coxa angle from the other axis.
  const [ca, cb] = SWAPPED[leg] ? [Math.sin(theta), Math.cos(theta)] : [Math.cos(theta), Math.sin(theta)];
  const m = mountOf(leg, body);
  return plane.map(([out, up]) => [m[0] + SIGN_X[leg] * out * ca, m[1] + SIGN_Y[leg] * out * cb, up]);
}
