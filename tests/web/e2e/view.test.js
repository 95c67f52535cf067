// The page against zy-sim: the start-up stand pose in the view and the pulse
// diagram, the poses the remote's commands give (with the targets' ghosts only
// while a sequence slews to them, and relax's zero-width pulses), the
// central's disconnection and a power cycle, with screenshots of the page
// standing and walking.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { after, before, test } = require('node:test');
const { artifactsDir, launch, openPage, pulseRows, startZySim, waitForState } = require('./harness.js');

const STAND = [30, 40, 40];
const FOLD = [30, 20, 20];
const WIRING = [['L3T', 'L3C', 'L3F'], ['L1F', 'L1C', 'L1T'], ['L4T', 'L4C', 'L4F'], ['L2T', 'L2C', 'L2F']];
const JOINTS = ['coxa', 'femur', 'tibia'];

const allLegs = (servo, ticks) => servo?.length === 4 && servo.every((leg) => leg.join() === ticks.join());
const feet = (page) => page.evaluate(() => window.zyView.feet);
const farthest = (a, b) => Math.max(...a.flatMap((foot, leg) => foot.map((v, i) => Math.abs(v - b[leg][i]))));

let board;
let browser;
let page;

before(async () => {
  board = await startZySim();
  browser = await launch();
  page = await openPage(browser, board.url);
});

after(async () => {
  await browser?.close();
  await board?.stop();
});

test('the page opens on the stand pose, 1.50 / 2.00 / 2.00 ms on every leg', async () => {
  const state = await waitForState(page, (s) => s.command === 2 && allLegs(s.servo, STAND), 'the stand pose');
  const hello = await page.evaluate(() => window.zyView.hello);
  assert.equal(hello.type, 'hello');
  assert.deepEqual(hello.commands.map((c) => c.code), [...Array(12).keys()]);
  assert.equal(await page.locator('#commands button').count(), hello.commands.length);

  const rows = await pulseRows(page);
  assert.equal(rows.length, 12);
  for (const [leg, pins] of WIRING.entries()) {
    for (const [j, pin] of pins.entries()) {
      const row = rows.find((r) => r.leg === leg && r.joint === JOINTS[j]);
      assert.equal(row?.pin, pin, `leg ${leg} ${JOINTS[j]} on ${pin}`);
      assert.equal(row.text, `${(STAND[j] * 0.05).toFixed(2)} ms`, `leg ${leg} ${JOINTS[j]}`);
    }
  }
  // The four feet stand mirrored about the body's two axes, on the same floor;
  // legs 1 and 2 measure their coxa angle from the other axis, so their mirror
  // images swap x and y.
  const [f0, f1, f2, f3] = await feet(page);
  for (const [foot, x, y] of [[f1, f0[1], -f0[0]], [f2, -f0[1], f0[0]], [f3, -f0[0], -f0[1]]]) {
    assert.ok(Math.abs(foot[0] - x) < 1e-9 && Math.abs(foot[1] - y) < 1e-9, `${JSON.stringify(foot)} against ${JSON.stringify(f0)}`);
    assert.ok(Math.abs(foot[2] - f0[2]) < 1e-9);
  }
  // On the floor at the body height the sequences keep (44), as the firmware's
  // kinematics puts them for its own {29, 39, 39}, within a tick's difference.
  assert.ok(Math.abs(f0[2] + 44) < 1, `feet at ${f0[2]}`);
  // The frame's degrees are its ticks through the hello's conversion.
  const { angle_offset_deg: offset, degrees_per_tick: perTick } = hello.geometry;
  state.servo.forEach((leg, l) => leg.forEach((t, j) => assert.equal(state.servo_deg[l][j], offset[j] + t * perTick[j])));
  assert.equal(await page.textContent('#command'), state.command_name);
  // The remote's boxes hold the robot's own angle and joint bytes (joint 4 at start: no joint).
  assert.equal(await page.inputValue('#angle'), String(state.angle));
  assert.equal(await page.inputValue('#joint'), String(state.joint));
  assert.match(await page.textContent('#joint-now'), new RegExp(`^${state.joint}\\b`));
  await page.screenshot({ path: path.join(artifactsDir(), 'standing.png'), fullPage: true });
});

// The walking sequence takes a step every 10,001 main-loop passes.
const STEP_PASSES = 10001;

test('walk moves the legs; relax, stand and fold change the view', async () => {
  await page.click('#sim-connect');
  await waitForState(page, (s) => s.central === 'connected', 'a connected central');
  const standing = await feet(page);

  await page.click('button[data-code="8"]');
  await waitForState(page, (s) => s.command === 8, 'walking');
  // Over the next two step periods (a step every STEP_PASSES passes) the legs move.
  const moved = await waitForState(page, (s) => !allLegs(s.servo, STAND), 'a leg off the stand pose', 30000);
  // Two more step periods of virtual time, however slowly a busy machine runs the board.
  await waitForState(page, (s) => s.pass >= moved.pass + 2 * STEP_PASSES + 1000, 'two more step periods', 60000);
  assert.ok(farthest(await feet(page), standing) > 0.5, 'a foot moved while walking');
  const poses = await page.evaluate(
    (since) => new Set(window.zyView.history.filter((h) => h.pass >= since).map((h) => JSON.stringify(h.feet))).size,
    moved.pass,
  );
  // Each step slews to its new pose within some 35 ms and holds it: over two more
  // step periods, three poses at least.
  assert.ok(poses >= 3, `${poses} drawn poses over the next step periods`);
  // Walking slews to targets: some leg's ghost shows where it is going.
  const ghostsWhileWalking = await page.evaluate(
    (since) => window.zyView.history.filter((h) => h.pass >= since).some((h) => h.ghosts.some(Boolean)),
    moved.pass,
  );
  assert.ok(ghostsWhileWalking, 'ghosts while walking');
  await page.screenshot({ path: path.join(artifactsDir(), 'walking.png'), fullPage: true });

  await page.keyboard.press('r');
  const relaxed = await waitForState(page, (s) => s.command === 1, 'relax');
  assert.equal(await page.getAttribute('#robot', 'data-limp'), 'true');
  // Relaxed servos get pulses cut short to the next main-loop pass.
  assert.ok(relaxed.pulse_us.every((us) => us < 1000), JSON.stringify(relaxed.pulse_us));
  // A pin raised and lowered at one moment is a zero-width pulse, and shows as one.
  const zeroWidth = await waitForState(page, (s) => s.command === 1 && s.pulse_us.every((us) => us === 0), 'zero-width pulses');
  await page.waitForTimeout(100);
  assert.ok(zeroWidth.time_us > 20000);
  assert.ok((await pulseRows(page)).every((r) => r.text === '0 ms (zero width)'), JSON.stringify(await pulseRows(page)));

  await page.keyboard.press('f');
  await waitForState(page, (s) => s.command === 4 && allLegs(s.servo, FOLD), 'the fold pose');
  await page.waitForTimeout(100);
  assert.equal(await page.getAttribute('#robot', 'data-limp'), 'false');
  const folded = await feet(page);
  assert.ok(farthest(folded, standing) > 5, 'folding moves the feet');
  assert.ok((await pulseRows(page)).every((r) => r.text === (r.joint === 'coxa' ? '1.50 ms' : '1.00 ms')));
  // Fold sets the positions directly: the walk's targets stay in the frame,
  // and no ghost shows them beside the folded legs.
  const foldedState = await page.evaluate(() => window.zyView.lastState);
  assert.ok(!allLegs(foldedState.target, FOLD), `targets under fold: ${JSON.stringify(foldedState.target)}`);
  assert.deepEqual(await page.evaluate(() => window.zyView.ghosts), [false, false, false, false]);

  await page.click('button[data-code="2"]');
  await waitForState(page, (s) => s.command === 2 && allLegs(s.servo, STAND), 'the stand pose again');
  await page.waitForTimeout(100);
  assert.ok(farthest(await feet(page), standing) < 1e-9, 'stand puts the feet back');
});

test('the central disconnecting gives the stand pose', async () => {
  await page.keyboard.press('w');
  await waitForState(page, (s) => s.command === 8 && !allLegs(s.servo, STAND), 'walking off the stand pose', 30000);
  await page.click('#sim-disconnect');
  const state = await waitForState(page, (s) => s.central === 'disconnected', 'the central gone');
  const standing = await waitForState(page, (s) => s.command === 2 && allLegs(s.servo, STAND), 'the stand pose');
  assert.ok(standing.time_us >= state.time_us);
  assert.equal(await page.textContent('#central'), 'disconnected');
});

test('a power cycle starts the board again: passes from zero, the reset pose and targets, advertising', async () => {
  // Walking leaves targets off the stand pose; a disconnection keeps them, a reset does not.
  await page.click('#sim-connect');
  await waitForState(page, (s) => s.central === 'connected', 'a connected central');
  await page.keyboard.press('w');
  const before = await waitForState(page, (s) => s.command === 8 && !allLegs(s.target, STAND), 'targets off the stand pose', 30000);
  await page.click('#sim-power-cycle');
  const restarted = await waitForState(page, (s) => s.pass < before.pass, 'the pass count starting again');
  assert.ok(restarted.time_us >= before.time_us, 'virtual time runs on through the power cycle');
  const up = await waitForState(page, (s) => s.command === 2 && s.link === 'advertising', 'the stack up and advertising');
  assert.ok(allLegs(up.servo, STAND) && allLegs(up.target, STAND), JSON.stringify(up));
  assert.equal(up.central, 'disconnected');
  assert.equal(up.led, 1);
  assert.match(await page.textContent('#log'), /the board restarted/);
  assert.deepEqual(page.problems, []);
});

test('without three.js the page says how to get it and shows the board all the same', async () => {
  // The page's files as a checkout has them before the build vendors three.js.
  const web = path.resolve(__dirname, '../../../web');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-web-bare-'));
  const built = new Set(['vendor', '.npm'].map((name) => path.join(web, name)));
  fs.cpSync(web, root, { recursive: true, filter: (source) => !built.has(source) });
  const bare = await startZySim(['--web-root', root]);
  const other = await openPage(browser, bare.url);
  try {
    await other.waitForSelector('#view-missing', { state: 'visible' });
    assert.match(await other.textContent('#view-missing'), /^three\.js is missing: run web\/vendor\.sh/);
    await waitForState(other, (s) => s.command === 2 && allLegs(s.servo, STAND), 'the stand pose');
    assert.equal(await other.textContent('#command'), 'stand');
    const rows = await pulseRows(other);
    assert.deepEqual(
      rows.map((r) => r.text),
      WIRING.flatMap(() => STAND.map((ticks) => `${(ticks * 0.05).toFixed(2)} ms`)),
    );
    assert.equal(await other.locator('#commands button').count(), 12);
    await other.screenshot({ path: path.join(artifactsDir(), 'no-three.png'), fullPage: true });
  } finally {
    await other.close();
    await bare.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
