// The page against zy-sim --physics: the body drawn at the pose and height the
// physics gives (the same as --trace holds at each pass), the feet drawn where
// the body's legs put them, on the floor where they touch it, through standing,
// walking, relax (the body comes down onto the floor) and fold; with
// screenshots of each at 1280x800 and 390x844.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { artifactsDir, launch, openPage, readTrace, startZySim, waitForState } = require('./harness.js');

const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
const FOLD = [30, 20, 20];
// The hello's body: a foot is a sphere of this radius, its centre this high when it touches.
const FOOT_RADIUS = 3;
// MuJoCo's soft contacts let a foot sink a little into the floor: under the
// fold's push some 1.7 units on most frames, 3.7 on one frame of the drop that
// a slower zy-sim (the sanitizer build) happened to show. A body drawn at the
// wrong scale puts the feet tens of units off, far beyond this.
const CONTACT_DEPTH = 4;
// The body's box reaches this far below its centre: on the floor, the centre is this high.
const BOX_HALF_HEIGHT = 10;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-web-physics-'));
const tracePath = path.join(dir, 'physics.jsonl');
let board;
let browser;
let pages;
const screens = [];

before(async () => {
  // Four times real time: the relaxed body takes some 7 s of virtual time to come down.
  board = await startZySim(['--physics', '--speed', '4', '--trace', tracePath]);
  browser = await launch();
  pages = [];
  for (const viewport of VIEWPORTS) pages.push(await openPage(browser, board.url, viewport));
});

after(async () => {
  await browser?.close();
  await board?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Both pages, each saved at its size: physics-<what>-<width>x<height>.png.
async function screenshots(what) {
  for (const page of pages) {
    const { width, height } = page.viewportSize();
    const file = path.join(artifactsDir(), `physics-${what}-${width}x${height}.png`);
    await page.waitForTimeout(150); // a frame or two of drawing at the last state
    await page.screenshot({ path: file, fullPage: true });
    screens.push(file);
  }
}

const bodyZ = (s) => s.body?.z ?? NaN;

test('standing, walking, relax and fold: the body where the physics puts it', async () => {
  const [page] = pages;
  await waitForState(page, (s) => s.command === 2 && s.body && s.pass > 4000, 'the body standing');
  for (const p of pages.slice(1)) await waitForState(p, (s) => s.command === 2 && s.body, 'the stand pose');
  await screenshots('standing');

  await page.keyboard.press('w');
  const walking = await waitForState(page, (s) => s.command === 8, 'walking');
  await waitForState(page, (s) => s.pass >= walking.pass + 15000, 'a step and a half of walking', 60000);
  await screenshots('walking');

  await page.keyboard.press('r');
  // Limp servos let the knees give; the body's box comes down onto the floor.
  const down = await waitForState(page, (s) => s.command === 1 && bodyZ(s) < (BOX_HALF_HEIGHT + 5) / 1000, 'the relaxed body on the floor', 90000);
  await screenshots('relax');

  await page.keyboard.press('f');
  const folded = await waitForState(page, (s) => s.command === 4 && s.servo.every((leg) => leg.join() === FOLD.join()), 'the fold pose');
  // Up at the fold pose's height, some 32 units: how soon depends on how the
  // relaxed legs lay when the fold came (the key press is the wall clock's).
  await waitForState(page, (s) => s.pass >= folded.pass + 20000 && Math.abs(bodyZ(s) * 1000 - 32) < 3, 'the folded body up', 60000);
  const panelHeight = await page.textContent('#body-height');
  const last = await page.evaluate(() => window.zyView.lastState);
  await screenshots('fold');
  const history = await page.evaluate(() => window.zyView.history);
  assert.deepEqual(page.problems, []);
  await board.stop();

  assert.equal(panelHeight, `${(last.body.z * 1000).toFixed(1)} mm above the floor`);
  const lines = readTrace(tracePath);
  const shown = history.filter((h) => h.body);
  assert.ok(shown.length > 100, `${shown.length} states with a body`);
  for (const h of shown) {
    const at = `pass ${h.pass} (command ${h.command})`;
    // Drawn in the geometry's units (the model's millimetres), at the reported pose.
    const [x, y, z] = h.bodyOnFloor;
    assert.ok(Math.abs(z - h.body.z * 1000) < 1e-6 && Math.abs(x - h.body.x * 1000) < 1e-6 && Math.abs(y - h.body.y * 1000) < 1e-6,
      `drawn body ${h.bodyOnFloor} against ${JSON.stringify(h.body)} at ${at}`);
    // A foot on the floor is drawn on the floor: its sphere's centre a foot radius up.
    h.contacts.forEach((touching, leg) => {
      const footZ = h.feetOnFloor[leg][2];
      if (touching) assert.ok(Math.abs(footZ - FOOT_RADIUS) < CONTACT_DEPTH, `leg ${leg}'s foot drawn ${footZ} above the floor at ${at}`);
      else assert.ok(footZ > FOOT_RADIUS - CONTACT_DEPTH, `leg ${leg}'s lifted foot drawn ${footZ}, below the floor, at ${at}`);
    });
  }
  // The relaxed body lies on its box: drawn there, and the trace has it there
  // when the fold begins.
  const relaxed = shown.filter((h) => h.command === 1).at(-1);
  assert.ok(relaxed.pass >= down.pass);
  assert.ok(relaxed.bodyOnFloor[2] < BOX_HALF_HEIGHT + 5, `relaxed body drawn at ${relaxed.bodyOnFloor[2]}`);
  const foldLine = lines.find((l) => l.pass > relaxed.pass && l.command === 4);
  assert.ok(Math.abs(foldLine.body.z * 1000 - relaxed.bodyOnFloor[2]) < 2,
    `the trace's body at the fold, ${JSON.stringify(foldLine.body)}, against the last drawn relaxed, ${relaxed.bodyOnFloor}`);
  // Standing, it stands still at the stand pose's height (46.7 units): the
  // trace has it there when the walk begins.
  const standing = shown.filter((h) => h.command === 2).at(-1);
  const walkLine = lines.find((l) => l.pass > standing.pass && l.command === 8);
  assert.ok(Math.abs(walkLine.body.z * 1000 - standing.bodyOnFloor[2]) < 0.5,
    `the trace's body as the walk begins, ${JSON.stringify(walkLine.body)}, against the last drawn standing, ${standing.bodyOnFloor}`);
  // Folded, at the fold pose's height, some 32 units.
  assert.ok(Math.abs(standing.bodyOnFloor[2] - 46.7) < 1.5, `standing at ${standing.bodyOnFloor[2]}`);
  assert.ok(Math.abs(last.body.z * 1000 - 32) < 3, `folded at ${last.body.z * 1000}`);
  assert.equal(screens.length, 8);
});
