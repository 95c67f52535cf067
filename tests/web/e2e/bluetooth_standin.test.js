// The page driving a robot through Chromium's Web Bluetooth, with the robot
// emulated inside Chromium: the three characteristics taken in handle order,
// the bytes each command writes, the view following the poses it can know, the
// battery read (refused, or no Battery service at all), and a lost link shown
// and re-established.
'use strict';
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { EmulatedRobot } = require('./emulated_robot.js');
const path = require('node:path');
const { artifactsDir, launch, openPage, startStandIn, waitForState } = require('./harness.js');

const STAND = [30, 40, 40];
const FOLD = [30, 20, 20];
const pose = (ticks) => [0, 1, 2, 3].map(() => [...ticks]);

let board;
let browser;
let page;
let robot;

before(async () => {
  board = await startStandIn(); // serves the page; the Bluetooth source needs no board
  browser = await launch({ bluetooth: true });
  page = await openPage(browser, `${board.url}?source=ble`);
  robot = await EmulatedRobot.attach(browser, page);
});

after(async () => {
  await browser?.close();
  await board?.stop();
});

test('choosing the robot connects, shows the stand pose and reads the battery', async () => {
  assert.equal(await page.isVisible('#ble-missing'), false);
  await page.click('#ble-choose');
  const state = await waitForState(page, (s) => s.link === 'connected', 'a connected robot');
  assert.deepEqual(state.servo, pose(STAND));
  assert.equal(robot.connections, 1);
  const read = await waitForState(page, (s) => typeof s.battery === 'number', 'a battery level');
  assert.ok(robot.reads.includes(read.battery), `${read.battery} is no level the robot served (${robot.reads})`);
  assert.equal(await page.textContent('#battery'), String(read.battery));
  assert.deepEqual(robot.takeWrites(), [], 'connecting writes nothing');
});

test('a battery read the robot refuses shows in the log once; the reads go on', async () => {
  const failures = () =>
    page.$$eval('#log li', (lines) => lines.filter((l) => /battery level read failed/.test(l.textContent)).length);
  robot.refuseReads = true;
  await page.waitForFunction(() => /battery level read failed/.test(document.querySelector('#log').textContent));
  const refusedAt = robot.reads.length;
  // Two more polls, each refused: still one line.
  await page.waitForTimeout(2500);
  assert.equal(await failures(), 1);
  robot.refuseReads = false;
  const served = await waitForState(page, (s) => robot.reads.length > refusedAt && s.battery === robot.reads.at(-1), 'a battery level served again');
  assert.equal(served.link, 'connected');
});

// Each command: the fields, the bytes written in order, and the pose the view
// then shows (null: a motion sequence, whose positions the robot never reports).
const COMMANDS = [
  { name: 'fold', code: 4, writes: [['command', 4]], servo: pose(FOLD) },
  { name: 'joint set', code: 3, angle: 25, joint: 0, writes: [['angle', 25], ['joint', 0], ['command', 3]], servo: pose([25, 20, 20]) },
  { name: 'stand', code: 2, writes: [['command', 2]], servo: pose(STAND) },
  { name: 'walk', code: 8, writes: [['command', 8]], servo: null },
  { name: 'joint roll', code: 7, joint: 4, writes: [['joint', 4], ['command', 7]], servo: null },
  { name: 'relax', code: 1, writes: [['command', 1]], servo: null, limp: true },
];

for (const c of COMMANDS) {
  test(`${c.name}: writes ${c.writes.map(([role, byte]) => `${role} ${byte}`).join(', ')}`, async () => {
    if (c.angle !== undefined) await page.fill('#angle', String(c.angle));
    if (c.joint !== undefined) await page.fill('#joint', String(c.joint));
    await page.click(`button[data-code="${c.code}"]`);
    const state = await waitForState(page, (s) => s.command === c.code, `command ${c.code}`);
    assert.deepEqual(robot.takeWrites().map((w) => [w.role, ...w.bytes]), c.writes);
    assert.deepEqual(state.servo, c.servo);
    assert.equal(await page.isVisible('#pose-note'), c.servo === null);
    assert.equal(await page.getAttribute('#robot', 'data-limp'), String(Boolean(c.limp)));
    assert.equal(await page.textContent('#command'), (await page.textContent(`button[data-code="${c.code}"]`)).replace(/ \[.\]$/, ''));
    if (c.code === 4) await page.screenshot({ path: path.join(artifactsDir(), 'bluetooth-fold.png'), fullPage: true });
  });
}

test('an angle the robot ignores goes out only after the warning, and changes no pose', async () => {
  await page.click('button[data-code="2"]');
  await waitForState(page, (s) => s.command === 2, 'stand');
  robot.takeWrites();
  await page.fill('#angle', '41');
  await page.fill('#joint', '1');
  await page.click('button[data-code="3"]');
  assert.match(await page.textContent('#warning-text'), /angle 41 is outside 20–40/);
  await page.waitForTimeout(200);
  assert.deepEqual(robot.takeWrites(), []);
  await page.click('#send-anyway');
  const state = await waitForState(page, (s) => s.command === 3, 'the joint set');
  assert.deepEqual(robot.takeWrites().map((w) => [w.role, ...w.bytes]), [['angle', 41], ['joint', 1], ['command', 3]]);
  assert.deepEqual(state.servo, pose(STAND));
  await page.fill('#angle', '30');
});

test('a lost link shows as lost, with the stand pose; reconnect re-establishes it', async () => {
  await page.click('button[data-code="4"]');
  await waitForState(page, (s) => s.command === 4, 'fold');
  robot.takeWrites();
  await robot.cut();
  const lost = await waitForState(page, (s) => s.link === 'lost', 'the link lost');
  assert.equal(lost.command, 2, 'the robot stands on disconnection');
  assert.deepEqual(lost.servo, pose(STAND));
  assert.match(await page.textContent('#status'), /link lost/);
  assert.equal(await page.isVisible('#ble-reconnect'), true);

  await page.click('#ble-reconnect');
  await waitForState(page, (s) => s.link === 'connected', 'the link back');
  assert.equal(robot.connections, 2);
  assert.equal(await page.isVisible('#ble-reconnect'), false);
  await page.keyboard.press('f');
  await waitForState(page, (s) => s.command === 4, 'fold again');
  assert.deepEqual(robot.takeWrites().map((w) => [w.role, ...w.bytes]), [['command', 4]]);
  assert.ok(robot.takeWrites().length === 0);
});

test('disconnecting from the page shows as disconnected, not lost', async () => {
  await page.click('#ble-disconnect');
  await waitForState(page, (s) => s.link === 'disconnected', 'the link closed');
  assert.doesNotMatch(await page.textContent('#status'), /lost/);
  assert.equal(await page.isVisible('#ble-reconnect'), true);
  assert.deepEqual(page.problems, []);
});

test('turning to the virtual robot closes the Bluetooth link and shows the board', async () => {
  await page.click('#ble-reconnect');
  await waitForState(page, (s) => s.link === 'connected', 'the link back');
  await page.click('#source-sim');
  const state = await waitForState(page, (s) => s.source === undefined && typeof s.time_us === 'number', "the board's state");
  assert.equal(await page.getAttribute('body', 'data-source'), 'sim');
  const reads = robot.reads.length;
  await page.waitForTimeout(1500);
  assert.equal(robot.reads.length, reads, 'no battery reads once the page has turned away');
  assert.ok((await waitForState(page, (s) => s.time_us > state.time_us, 'the board running on')).source === undefined);
});

test('a robot without the Battery service drives; the log says it gives no level', async () => {
  const other = await launch({ bluetooth: true });
  try {
    const bare = await openPage(other, `${board.url}?source=ble`);
    const plain = await EmulatedRobot.attach(other, bare, { battery: false });
    await bare.click('#ble-choose');
    const state = await waitForState(bare, (s) => s.link === 'connected', 'a connected robot');
    assert.equal(state.battery, null);
    assert.match(await bare.textContent('#log'), /no battery level from the robot/);
    await bare.click('button[data-code="4"]');
    await waitForState(bare, (s) => s.command === 4, 'fold');
    assert.deepEqual(plain.takeWrites().map((w) => [w.role, ...w.bytes]), [['command', 4]]);
  } finally {
    await other.close();
  }
});
