// Pausing, stepping and the speed of zy-sim's run from the page: paused, the
// board's virtual time stands still while the page goes on drawing; a step
// runs one 20 ms servo frame and holds; the speed the page sets is the pace
// the board keeps.
'use strict';
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { launch, openPage, startZySim, waitForState } = require('./harness.js');

const FRAME_US = 20000;
const PASS_US = 50;

let board;
let browser;
let page;

before(async () => {
  board = await startZySim();
  browser = await launch();
  page = await openPage(browser, board.url);
  await waitForState(page, (s) => s.command === 2 && s.pace, 'the stand pose');
});

after(async () => {
  await browser?.close();
  await board?.stop();
});

// The states the page showed from pass `since` on.
const shownSince = (since) =>
  page.evaluate((pass) => window.zyView.history.filter((h) => h.pass >= pass), since);

test('paused, virtual time stands still while frames keep coming; run goes on from there', async () => {
  assert.equal(await page.textContent('#sim-pause'), 'pause');
  await page.click('#sim-pause');
  const paused = await waitForState(page, (s) => s.pace.paused, 'paused');
  assert.equal(await page.getAttribute('#robot', 'data-paused'), 'true');
  assert.equal(await page.textContent('#sim-pause'), 'run');
  const framesBefore = (await page.evaluate(() => window.zyView.history.length));
  await page.waitForTimeout(1500);
  const later = await page.evaluate(() => window.zyView.history.slice(-20));
  assert.ok((await page.evaluate(() => window.zyView.history.length)) > framesBefore + 10, 'frames go on while paused');
  for (const h of later) assert.equal(h.time_us, paused.time_us, 'virtual time stands still');
  assert.equal(await page.textContent('#speed'), 'paused');

  await page.click('#sim-pause');
  const running = await waitForState(page, (s) => !s.pace.paused && s.time_us > paused.time_us, 'running again');
  // Resumed from where it stood: no catching up on the wall time of the pause.
  assert.ok(running.time_us - paused.time_us < 1.0e6, `${running.time_us - paused.time_us} us after resuming`);
});

test('a step runs one 20 ms frame and holds', async () => {
  await page.click('#sim-pause');
  const held = await waitForState(page, (s) => s.pace.paused, 'paused');
  await page.waitForTimeout(200);
  const start = (await page.evaluate(() => window.zyView.lastState)).time_us;
  assert.equal(start, held.time_us);
  for (let step = 1; step <= 3; step++) {
    await page.click('#sim-step');
    const stepped = await waitForState(page, (s) => s.time_us > start + (step - 1) * FRAME_US + PASS_US, `step ${step}`);
    assert.ok(stepped.pace.paused, 'still paused after the step');
    // To the first yield point at or after the frame's end: within a pass.
    const advanced = stepped.time_us - start;
    assert.ok(advanced >= step * FRAME_US && advanced < step * (FRAME_US + PASS_US), `step ${step}: ${advanced} us`);
    await page.waitForTimeout(300);
    const since = await shownSince(stepped.pass);
    assert.ok(since.every((h) => h.time_us === stepped.time_us), `held after step ${step}`);
  }
  await page.click('#sim-pause');
  await waitForState(page, (s) => !s.pace.paused, 'running again');
});

test('the speed the page sets is the board’s pace', async () => {
  await page.selectOption('#sim-speed', '0.25');
  await waitForState(page, (s) => s.pace.speed === 0.25, 'the speed set to 0.25');
  // Over a second and a half of wall time, a quarter of that in virtual time
  // (however busy the machine: it can only fall behind).
  const from = await waitForState(page, (s) => s.pace.speed === 0.25, 'at 0.25');
  const t0 = Date.now();
  await page.waitForTimeout(1500);
  const to = await page.evaluate(() => window.zyView.lastState);
  const ratio = (to.time_us - from.time_us) / 1e6 / ((Date.now() - t0) / 1000);
  assert.ok(ratio > 0 && ratio < 0.5, `${ratio} virtual seconds per wall second at 0.25`);
  assert.match(await page.textContent('#speed'), /\(set: 0\.25×\)/);

  await page.selectOption('#sim-speed', '1');
  await waitForState(page, (s) => s.pace.speed === 1, 'real time again');
  assert.deepEqual(page.problems, []);
});
