// Walking seen on the page against zy-sim's own --trace: every state the page
// showed (servo positions, targets, command, LED) is the state that the trace
// holds at that pass, and the drawn legs move with it step by step.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { launch, openPage, readTrace, startZySim, traceAt, waitForState } = require('./harness.js');

test('walking: the page shows what the trace holds at the same passes', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-web-'));
  const tracePath = path.join(dir, 'walk.jsonl');
  const board = await startZySim(['--trace', tracePath]);
  const browser = await launch();
  let shown;
  try {
    const page = await openPage(browser, board.url);
    await page.click('#sim-connect');
    await waitForState(page, (s) => s.central === 'connected', 'a connected central');
    await page.click('button[data-code="8"]');
    const start = await waitForState(page, (s) => s.command === 8, 'walking');
    // Four step periods of the walking table (a step every 10,001 passes).
    await waitForState(page, (s) => s.pass >= start.pass + 4 * 10001, 'four step periods', 20000);
    shown = await page.evaluate(() => window.zyView.history);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
    await board.stop();
  }

  const lines = readTrace(tracePath);
  assert.ok(lines.length > 10, `${lines.length} trace lines`);
  const walking = shown.filter((s) => s.command === 8);
  assert.ok(walking.length >= 40, `${walking.length} walking states shown`);
  for (const s of shown) {
    const line = traceAt(lines, s.pass);
    assert.ok(line, `no trace line at or before pass ${s.pass}`);
    const at = `pass ${s.pass} (${s.time_us} us)`;
    assert.deepEqual(s.servo, line.servo, `servo at ${at}`);
    assert.deepEqual(s.target, line.target, `target at ${at}`);
    assert.equal(s.command, line.command, `command at ${at}`);
    assert.equal(s.led, line.led, `LED at ${at}`);
  }
  // The drawn feet follow the servos: as many distinct foot placements as
  // distinct servo positions, and more than a handful of each while walking.
  const distinct = (values) => new Set(values.map((v) => JSON.stringify(v))).size;
  assert.equal(distinct(walking.map((s) => s.feet)), distinct(walking.map((s) => s.servo)));
  assert.ok(distinct(walking.map((s) => s.servo)) >= 5, `${distinct(walking.map((s) => s.servo))} poses while walking`);
  fs.rmSync(dir, { recursive: true, force: true });
});
