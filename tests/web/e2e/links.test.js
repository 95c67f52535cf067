// The page's links against zy-sim: a command connects the page's central first
// when it is not connected, every change of the links goes in the page's log,
// and when zy-sim stops the page keeps its last state greyed and marked stale,
// with nothing left to press that would drive the robot.
'use strict';
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { launch, openPage, startZySim, waitForState } = require('./harness.js');

const logLines = (page) => page.$$eval('#log li', (lines) => lines.map((l) => l.textContent).reverse());

test('walk before connecting connects the central first; the log has each link change', async () => {
  const board = await startZySim();
  const browser = await launch();
  try {
    const page = await openPage(browser, board.url);
    await waitForState(page, (s) => s.command === 2 && s.link === 'advertising', 'the robot advertising');
    assert.equal((await page.evaluate(() => window.zyView.lastState)).central, 'disconnected');
    await page.click('button[data-code="8"]');
    const walking = await waitForState(page, (s) => s.command === 8, 'walking');
    assert.equal(walking.central, 'connected');
    assert.doesNotMatch(await page.textContent('#status'), /refused|not connected/);

    await page.click('#sim-disconnect');
    await waitForState(page, (s) => s.central === 'disconnected' && s.link === 'advertising', 'the central gone');
    await page.waitForTimeout(100);
    const lines = await logLines(page);
    const first = (pattern) => lines.findIndex((l) => pattern.test(l));
    const last = (pattern) => lines.findLastIndex((l) => pattern.test(l));
    // In the order they happened: the page's link, the robot advertising, the
    // connection the walk asked for, the walk, the disconnection.
    const order = [
      first(/^page link to zy-sim open$/),
      first(/robot advertising$/),
      first(/connecting the page's central first/),
      first(/page's central connected$/),
      first(/\d s: walk \(demo 4\)$/),
      last(/page's central disconnected$/),
    ];
    assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), `${order} in ${JSON.stringify(lines)}`);
    const robotConnected = first(/robot connected$/);
    assert.ok(robotConnected > order[2] && robotConnected < order[4], JSON.stringify(lines));
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
    await board.stop();
  }
});

test('when zy-sim stops, the page shows its last state as stale and drives nothing', async () => {
  const board = await startZySim();
  const browser = await launch();
  try {
    const page = await openPage(browser, board.url);
    const before = await waitForState(page, (s) => s.command === 2 && s.pass > 1000, 'the stand pose');
    assert.equal(await page.getAttribute('#robot', 'data-stale'), 'false');
    assert.equal(await page.locator('#commands button:disabled').count(), 0);
    await board.stop();
    await page.waitForFunction(() => document.body.classList.contains('stale'), null, { timeout: 10000 });
    assert.equal(await page.getAttribute('#robot', 'data-stale'), 'true');
    // Every button that would drive the robot is disabled; the speed says it is stale.
    const drives = await page.$$eval('.drives', (all) => all.map((b) => ({ id: b.id || b.textContent, disabled: b.disabled })));
    assert.ok(drives.length >= 12 + 6, `${drives.length} driving controls`);
    for (const d of drives) assert.ok(d.disabled, `${d.id} still enabled`);
    assert.equal(await page.textContent('#speed'), 'stale');
    assert.ok(await page.$eval('#status', (s) => s.classList.contains('bad')));
    assert.match(await page.textContent('#status'), /zy-sim closed the page link/);
    // The panels are greyed, the last state still there and marked.
    const filter = await page.$eval('.state-panel', (p) => getComputedStyle(p).filter);
    assert.match(filter, /grayscale\(1\)/);
    assert.equal(await page.textContent('#command'), 'stand');
    const mark = await page.$eval('#command', (d) => getComputedStyle(d, '::after').content);
    assert.match(mark, /stale/);
    // A key that would drive it does nothing, not even an error.
    await page.keyboard.press('w');
    await page.waitForTimeout(200);
    assert.doesNotMatch(await page.textContent('#log'), /sent walk/);
    assert.ok((await page.evaluate(() => window.zyView.lastState)).pass >= before.pass);
    assert.deepEqual(page.problems.filter((p) => !/WebSocket/.test(p)), []);
  } finally {
    await browser.close();
    await board.stop();
  }
});
