// A replay file (zy-sim --replay-html) of a walk with --physics and a scenario
// with two failing expectations, opened from disk in an offline Chromium whose
// every request but the file's own is refused: it shows the run with none
// made; a failure jumped to shows that moment as the run's own trace has it;
// it plays at a chosen speed; and it fits a phone's width.
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { after, before, test } = require('node:test');
const { artifactsDir, launch, pulseRows, readTrace, traceAt } = require('./harness.js');

// Walks, then stands: a failure while it walks, one while it stands.
const SCENARIO = `connect
write 23 08
expect ok
wait 1500ms
expect command 2          # fails: it walks
disconnect
wait 1s
expect servo 1 coxa 31    # fails: it stands at 30
wait 2s
`;

let dir;
let replayUrl;
let trace;
let summary;
let browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-replay-'));
  fs.writeFileSync(path.join(dir, 'walk.zy'), SCENARIO);
  const run = spawnSync(
    process.env.ZY_SIM,
    ['--fast', '--physics', '--script', 'walk.zy', '--log', 'l.jsonl', '--trace', 't.jsonl', '--replay-html', 'walk.html'],
    { cwd: dir, encoding: 'utf8' },
  );
  assert.equal(run.status, 1, `two expectations fail:\n${run.stderr}`);
  replayUrl = pathToFileURL(path.join(dir, 'walk.html')).href;
  trace = readTrace(path.join(dir, 't.jsonl'));
  summary = readTrace(path.join(dir, 'l.jsonl')).at(-1).summary;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The replay in an offline context that lets through the file itself alone,
// and records every request the page makes.
async function openReplay(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ offline: true, viewport });
  const refused = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === replayUrl) return route.continue();
    refused.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const requests = [];
  const problems = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(replayUrl);
  await page.waitForFunction(() => window.zyReplay || window.zyReplayError, null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.zyReplayError), undefined);
  return { page, context, refused, requests, problems };
}

// What the page shows at the moment it stands at.
const shown = (page) =>
  page.evaluate(() => ({
    timeUs: window.zyReplay.timeUs,
    frame: window.zyReplay.frame,
    command: Number(document.getElementById('robot').dataset.command),
    shownTimeUs: Number(document.getElementById('robot').dataset.timeUs),
    height: document.getElementById('body-height').textContent,
  }));

test('from disk with the network off: the whole run, and no request but the file itself', async () => {
  const { page, context, refused, requests, problems } = await openReplay();
  try {
    const run = await page.evaluate(() => ({
      frames: window.zyReplay.frames.length,
      endUs: window.zyReplay.endUs,
      failures: window.zyReplay.failures.map((f) => f.text),
      physics: window.zyReplay.run.physics,
      view: Boolean(window.zyView.view),
    }));
    assert.deepEqual(refused, []);
    // The file itself, then the modules the loader made from what it carries.
    assert.deepEqual(
      requests.filter((url) => url !== replayUrl && !url.startsWith('blob:')),
      [],
    );
    assert.ok(run.view, 'the 3D view runs on the three.js inside the file');
    assert.ok(run.physics);
    assert.equal(run.failures.length, 2, JSON.stringify(run.failures));
    assert.match(run.failures[0], /line 5: expect command 2: expected 2, got 8/);
    assert.match(run.failures[1], /line 8: expect servo 1 coxa 31: expected 31, got 30/);
    // A frame every 20 ms of the 4.5 s run, and the steps' own.
    assert.ok(run.frames >= 4.5e6 / 20000, `${run.frames} frames`);
    assert.equal(run.endUs, summary.virtual_time_us, 'the timeline ends where the run did');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("a failure jumped to shows that moment as the run's trace has it: command, pulses, body", async () => {
  const { page, context, problems } = await openReplay();
  try {
    const failures = await page.evaluate(() => window.zyReplay.failures);
    for (const [index, failure] of failures.entries()) {
      await page.click(`#replay-failures li:nth-child(${index + 1}) button`);
      const at = await shown(page);
      assert.equal(at.timeUs, failure.time_us);
      assert.equal(at.shownTimeUs, failure.time_us, 'the state panel shows the failure time');
      const line = traceAt(trace, at.frame.pass);
      assert.equal(at.command, line.command, `command at ${failure.text}`);
      assert.deepEqual(at.frame.servo, line.servo);
      assert.equal(at.height, `${(line.body.z * 1000).toFixed(1)} mm above the floor`);
      const rows = await pulseRows(page);
      assert.equal(rows.length, 12);
      if (index === 1) {
        // Standing still: each pin's pulse is its servo's position, 50 us a tick.
        for (const row of rows) {
          const joint = ['coxa', 'femur', 'tibia'].indexOf(row.joint);
          assert.equal(row.text, `${((line.servo[row.leg][joint] * 50) / 1000).toFixed(2)} ms`, JSON.stringify(row));
        }
        assert.equal(rows.find((r) => r.leg === 1 && r.joint === 'coxa').text, '1.50 ms', 'leg 1 coxa at 30 ticks');
      }
      await page.evaluate(() => window.zyReplay.rendered());
      if (index === 1) {
        await page.screenshot({ path: path.join(artifactsDir(), 'replay-failure-1280x800.png') });
      }
    }
    // "next failure" goes round them.
    await page.click('#replay-next-failure');
    assert.equal((await shown(page)).timeUs, failures[0].time_us);
    await page.click('#replay-next-failure');
    assert.equal((await shown(page)).timeUs, failures[1].time_us);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('scrubbing the timeline shows the frame at that moment', async () => {
  const { page, context } = await openReplay();
  try {
    await page.$eval('#replay-time', (slider) => {
      slider.value = '1234000';
      slider.dispatchEvent(new Event('input'));
    });
    const at = await shown(page);
    assert.equal(at.timeUs, 1234000);
    assert.ok(at.frame.time_us <= 1234000 && at.frame.time_us > 1234000 - 20000, `frame at ${at.frame.time_us}`);
    assert.deepEqual(at.frame.servo, traceAt(trace, at.frame.pass).servo);
  } finally {
    await context.close();
  }
});

test('play at a speed moves the time at that speed, and stops at the end', async () => {
  const { page, context } = await openReplay();
  try {
    await page.selectOption('#replay-speed', '2');
    const start = await page.evaluate(() => [window.zyReplay.timeUs, performance.now()]);
    await page.click('#replay-play');
    await page.waitForTimeout(800);
    const later = await page.evaluate(() => [window.zyReplay.timeUs, performance.now(), window.zyReplay.playing]);
    assert.ok(later[2], 'still playing');
    const rate = (later[0] - start[0]) / 1000 / (later[1] - start[1]);
    assert.ok(rate > 1 && rate < 3, `virtual ms per wall ms: ${rate}`);
    assert.equal(await page.textContent('#replay-play'), 'pause');
    await page.selectOption('#replay-speed', '20');
    await page.waitForFunction(() => !window.zyReplay.playing, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => window.zyReplay.timeUs), await page.evaluate(() => window.zyReplay.endUs));
  } finally {
    await context.close();
  }
});

test('390x844: one column, as wide as the window, scrubbed to a failure', async () => {
  const { page, context, problems } = await openReplay({ width: 390, height: 844 });
  try {
    await page.click('#replay-failures li:nth-child(2) button');
    await page.evaluate(() => window.zyReplay.rendered());
    const measured = await page.evaluate(() => ({
      document: document.documentElement.scrollWidth,
      window: window.innerWidth,
      lefts: [...new Set([...document.querySelectorAll('main > .panel:not([hidden])')].map((p) => Math.round(p.getBoundingClientRect().left)))],
      widest: Math.max(...[...document.querySelectorAll('main *')].map((e) => e.getBoundingClientRect().right)),
    }));
    assert.equal(measured.document, measured.window, JSON.stringify(measured));
    assert.ok(measured.widest <= measured.window + 0.5, `an element reaches ${measured.widest} of ${measured.window}`);
    assert.equal(measured.lefts.length, 1, `panel columns at ${measured.lefts}`);
    await page.screenshot({ path: path.join(artifactsDir(), 'replay-failure-390x844.png'), fullPage: true });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
