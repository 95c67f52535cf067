// The page's remote against the stand-in board: a button per command of the
// hello, angle and joint outside their ranges sent only after a warning and
// then forced, the keyboard shortcuts, and the message where the browser has
// no Web Bluetooth.
'use strict';
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { launch, openPage, startStandIn, waitForState } = require('./harness.js');

let board;
let browser;
let page;

before(async () => {
  board = await startStandIn();
  browser = await launch();
  page = await openPage(browser, board.url);
  await waitForState(page, (s) => s.command === 2, 'the stand pose');
  await page.click('#sim-connect');
  await waitForState(page, (s) => s.central === 'connected', 'a connected central');
});

after(async () => {
  await browser?.close();
  await board?.stop();
});

test('one button per command of the hello, named as the board names it', async () => {
  const hello = await page.evaluate(() => window.zyView.hello);
  const buttons = await page.$$eval('#commands button', (all) => all.map((b) => ({ code: Number(b.dataset.code), text: b.textContent })));
  assert.deepEqual(buttons.map((b) => b.code), hello.commands.map((c) => c.code));
  for (const [i, { name }] of hello.commands.entries()) assert.ok(buttons[i].text.startsWith(name), buttons[i].text);
  assert.equal(await page.getAttribute('#angle', 'min'), String(hello.ranges.angle[0]));
  assert.equal(await page.getAttribute('#angle', 'max'), String(hello.ranges.angle[1]));
  assert.equal(await page.getAttribute('#joint', 'max'), String(hello.ranges.joint[1]));
});

test('a joint set in range goes out at once', async () => {
  await page.fill('#angle', '24');
  await page.fill('#joint', '1');
  await page.click('button[data-code="3"]');
  const state = await waitForState(page, (s) => s.command === 3 && s.servo.every((leg) => leg[1] === 24), 'femurs at 24');
  assert.equal(state.angle, 24);
  assert.equal(await page.isVisible('#warning'), false);
});

// Values outside the ranges, each with what the warning must say.
const OUTSIDE = [
  { angle: '45', joint: '0', says: /angle 45 is outside 20–40/ },
  { angle: '19', joint: '2', says: /angle 19 is outside 20–40/ },
  { angle: '30', joint: '3', says: /joint 3 is outside 0–2/ },
];

for (const { angle, joint, says } of OUTSIDE) {
  test(`angle ${angle}, joint ${joint}: a warning first, then sent with force`, async () => {
    await page.click('button[data-code="2"]');
    await waitForState(page, (s) => s.command === 2, 'the stand pose');
    await page.fill('#angle', angle);
    await page.fill('#joint', joint);
    await page.click('button[data-code="3"]');
    assert.equal(await page.isVisible('#warning'), true);
    assert.match(await page.textContent('#warning-text'), says);
    assert.match(await page.textContent('#warning-text'), /ignores|names no joint/);
    await page.waitForTimeout(300);
    assert.equal((await waitForState(page, () => true, 'a state')).command, 2, 'nothing sent before the warning is answered');

    await page.click('#send-anyway');
    const state = await waitForState(page, (s) => s.command === 3, 'the forced joint set');
    assert.equal(state.angle, Number(angle));
    assert.equal(state.joint, Number(joint));
    assert.equal(await page.isVisible('#warning'), false);
  });
}

test('cancel sends nothing', async () => {
  await page.click('button[data-code="2"]');
  await waitForState(page, (s) => s.command === 2, 'the stand pose');
  await page.fill('#angle', '50');
  await page.click('button[data-code="3"]');
  await page.click('#cancel');
  assert.equal(await page.isVisible('#warning'), false);
  await page.waitForTimeout(300);
  assert.equal((await waitForState(page, () => true, 'a state')).command, 2);
});

test('commands that read no angle go out without a warning, whatever the field holds', async () => {
  await page.fill('#angle', '50');
  await page.click('button[data-code="4"]');
  await waitForState(page, (s) => s.command === 4, 'the fold pose');
  assert.equal(await page.isVisible('#warning'), false);
  // The joint roll takes its joint byte as its period: 5 is no joint but an ordinary period.
  await page.fill('#joint', '5');
  await page.click('button[data-code="7"]');
  const roll = await waitForState(page, (s) => s.command === 7, 'the joint roll');
  assert.equal(roll.joint, 5);
  assert.equal(await page.isVisible('#warning'), false);
  await page.fill('#joint', '300');
  await page.click('button[data-code="7"]');
  assert.match(await page.textContent('#warning-text'), /no byte/);
  assert.equal(await page.isVisible('#send-anyway'), false);
  await page.click('#cancel');
  await page.fill('#angle', '30');
  await page.fill('#joint', '0');
});

// Keys and the command each gives; typing in a field gives none.
const KEYS = [
  ['f', 4],
  ['s', 2],
  ['w', 8],
  ['r', 1],
  ['x', 9],
  ['i', 0],
];

test('keyboard shortcuts for the common commands', async () => {
  await page.evaluate(() => document.activeElement?.blur());
  for (const [key, code] of KEYS) {
    await page.keyboard.press(key);
    await waitForState(page, (s) => s.command === code, `command ${code} after key ${key}`);
  }
  await page.click('button[data-code="2"]');
  await waitForState(page, (s) => s.command === 2, 'the stand pose');
  await page.focus('#angle');
  await page.keyboard.press('f');
  await page.waitForTimeout(300);
  assert.equal((await waitForState(page, () => true, 'a state')).command, 2);
});

test('a command the board refuses shows in the status', async () => {
  // A robot whose advertising has timed out takes no connection, so the page's
  // central cannot connect for the command.
  const idle = await startStandIn(['--advertising-ms', '0']);
  const other = await openPage(browser, idle.url);
  try {
    await waitForState(other, (s) => s.command === 2 && s.link === 'idle', 'the robot no longer advertising');
    await other.click('button[data-code="4"]');
    await other.waitForFunction(() => document.getElementById('status').classList.contains('bad'));
    assert.match(await other.textContent('#status'), /refused connect: the robot is not advertising/);
    assert.match(await other.textContent('#log'), /connecting the page's central first/);
    await other.waitForTimeout(200);
    assert.doesNotMatch(await other.textContent('#status'), /command done/);
    assert.equal((await waitForState(other, () => true, 'a state')).command, 2);
  } finally {
    await other.close();
    await idle.stop();
  }
});

test('a body pose and foot contacts, where the board gives them, move the drawn body and mark the feet', async () => {
  await page.click('button[data-code="8"]');
  const state = await waitForState(page, (s) => s.body && s.contacts.filter(Boolean).length === 3, 'a body pose');
  await page.waitForTimeout(50);
  const shown = await page.evaluate(() => ({ state: window.zyView.lastState, body: window.zyView.body, contacts: window.zyView.contacts }));
  const { body } = shown.state;
  const rad = Math.PI / 180;
  // Body x, y, z (z up, metres) drawn in three's frame (y up), in the geometry's
  // units (millimetres: the hello's body, or the page's own without one); roll,
  // yaw and pitch about x, y and z there.
  const units = 1000;
  assert.deepEqual(shown.body.position.map((v) => +v.toFixed(6)), [body.x, body.z, -body.y].map((v) => +(v * units).toFixed(6)));
  assert.deepEqual(shown.body.rotation.map((v) => +v.toFixed(9)), [body.roll * rad, body.yaw * rad, -body.pitch * rad].map((v) => +v.toFixed(9)));
  assert.deepEqual(shown.contacts, shown.state.contacts);
  assert.ok(state.contacts.includes(false));
  await page.click('button[data-code="2"]');
  await waitForState(page, (s) => s.command === 2 && !s.body, 'the stand pose without a body pose');
  await page.waitForTimeout(50);
  assert.deepEqual(await page.evaluate(() => window.zyView.contacts), [false, false, false, false]);
});

test('without Web Bluetooth the real robot is not offered, and the page says why', async () => {
  assert.equal(await page.evaluate(() => 'bluetooth' in navigator), false);
  assert.equal(await page.isDisabled('#source-ble'), true);
  assert.equal(await page.isVisible('#ble-missing'), true);
  assert.match(await page.textContent('#ble-missing'), /no Web Bluetooth/);
  assert.deepEqual(page.problems, []);
});
