// The page's Web Bluetooth path where the robot is one the firmware cannot be,
// emulated inside Chromium: a robot that refuses the battery read, and one
// without the Battery service. Everything the firmware does (each command's
// writes, the battery read, the links lost and ended) bluetooth.test.js checks
// against zy-sim's robot through the bridge.
'use strict';
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { EmulatedRobot } = require('./emulated_robot.js');
const { launch, openPage, startStandIn, waitForState } = require('./harness.js');

const STAND = [30, 40, 40];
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

test('a battery read the robot refuses shows in the log once; the reads go on', async () => {
  await page.click('#ble-choose');
  const state = await waitForState(page, (s) => s.link === 'connected', 'a connected robot');
  assert.deepEqual(state.servo, pose(STAND));
  await waitForState(page, (s) => typeof s.battery === 'number', 'a battery level');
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
