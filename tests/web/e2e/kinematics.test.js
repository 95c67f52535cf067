// The page's leg geometry on its own (no browser): ticks to degrees as zy-sim's
// hello gives the conversion, and the joint angles the firmware's kinematics
// computes for a foot drawn back onto that foot, leg by leg in mirrored frames.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { pathToFileURL } = require('node:url');

const web = (file) => import(pathToFileURL(path.resolve(__dirname, '../../../web/js', file)).href);
const load = () => web('kinematics.js');
const SIGNS = [[1, 1], [1, -1], [-1, 1], [-1, -1]];
const near = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} is not ${b}`);

test('ticks to degrees: 15/45/75 coxa, 63/33/3 femur, 10/40/70 tibia at 20/30/40 ticks', async () => {
  const { ticksToDegrees, readGeometry } = await load();
  const g = readGeometry({ angle_offset_deg: [-45, 123, -50], degrees_per_tick: [3, -3, 3] });
  assert.deepEqual(ticksToDegrees([20, 20, 20], g), [15, 63, 10]);
  assert.deepEqual(ticksToDegrees([30, 30, 30], g), [45, 33, 40]);
  assert.deepEqual(ticksToDegrees([40, 40, 40], g), [75, 3, 70]);
  // A hello's malformed values fall back to the firmware's own.
  assert.deepEqual(readGeometry({ femur_length: 'long', degrees_per_tick: [3] }), readGeometry());
});

test("the firmware's angles for the foot at (8, 8), 44 below, draw the foot there on every leg", async () => {
  const { legPoints, mountOf } = await load();
  const { GEOMETRY } = await web('robot.js');
  // IK_Calc's unrounded angles for the initial leg parameters, in its own
  // degrees (radians × 180 / 3.1416).
  const degrees = [44.999895, 3.188198, 69.93809];
  for (const [leg, [sx, sy]] of SIGNS.entries()) {
    const points = legPoints(leg, degrees, GEOMETRY);
    const mount = mountOf(leg);
    const foot = points[3];
    near(sx * (foot[0] - mount[0]), 8, 1e-5, `leg ${leg} foot x`);
    near(sy * (foot[1] - mount[1]), 8, 1e-5, `leg ${leg} foot y`);
    near(foot[2], -44, 1e-5, `leg ${leg} foot height`);
    // The femur and tibia keep their lengths.
    const length = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    near(length(points[1], points[2]), GEOMETRY.femur_length, 1e-9, 'femur');
    near(length(points[2], points[3]), GEOMETRY.tibia_length, 1e-9, 'tibia');
    near(length(points[0], points[1]), GEOMETRY.mount_offset, 1e-9, 'mount offset');
  }
});

test('legs 1 and 2 measure the coxa angle from the other axis', async () => {
  const { legPoints, mountOf } = await load();
  // A foot at (5, 8) in each leg's frame: atan(8/5) on legs 0 and 3, atan(5/8) on legs 1 and 2.
  for (const [leg, [sx, sy]] of SIGNS.entries()) {
    const swapped = leg === 1 || leg === 2;
    const theta = Math.atan(swapped ? 5 / 8 : 8 / 5) * (180 / 3.1416);
    const foot = legPoints(leg, [theta, 3, 70])[3];
    const mount = mountOf(leg);
    near((sy * (foot[1] - mount[1])) / (sx * (foot[0] - mount[0])), 8 / 5, 1e-12, `leg ${leg} direction`);
  }
});
