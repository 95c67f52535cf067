// The page's layout against zy-sim at a desktop's and a phone's size: never
// wider than the window (no sideways scrolling), two columns on the desktop,
// one on the phone; and the header names the program as `zy-sim --version`
// does.
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { artifactsDir, launch, openPage, startZySim, waitForState } = require('./harness.js');

const SIZES = [
  { width: 1280, height: 800, columns: 2 },
  { width: 390, height: 844, columns: 1 },
  { width: 360, height: 640, columns: 1 },
];

let board;
let browser;

before(async () => {
  board = await startZySim();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await board?.stop();
});

for (const { width, height, columns } of SIZES) {
  test(`${width}x${height}: as wide as the window, ${columns} column${columns > 1 ? 's' : ''}`, async () => {
    const page = await openPage(browser, board.url, { width, height });
    try {
      await waitForState(page, (s) => s.command === 2, 'the stand pose');
      await page.waitForTimeout(200);
      const measured = await page.evaluate(() => ({
        document: document.documentElement.scrollWidth,
        body: document.body.scrollWidth,
        window: window.innerWidth,
        // Each panel's left edge, rounded: one per column.
        lefts: [...new Set([...document.querySelectorAll('main > .panel')].map((p) => Math.round(p.getBoundingClientRect().left)))],
        widest: Math.max(...[...document.querySelectorAll('main *')].map((e) => e.getBoundingClientRect().right)),
      }));
      assert.equal(measured.document, measured.window, JSON.stringify(measured));
      assert.equal(measured.body, measured.window, JSON.stringify(measured));
      assert.ok(measured.widest <= measured.window + 0.5, `an element reaches ${measured.widest} of ${measured.window}`);
      assert.equal(measured.lefts.length, columns, `panel columns at ${measured.lefts}`);
      await page.screenshot({ path: path.join(artifactsDir(), `layout-${width}x${height}.png`), fullPage: true });
      assert.deepEqual(page.problems, []);
    } finally {
      await page.close();
    }
  });
}

test("the header names the program as zy-sim --version does, the protocol's version in its title", async () => {
  const page = await openPage(browser, board.url);
  try {
    await waitForState(page, (s) => s.command === 2, 'the stand pose');
    const version = spawnSync(process.env.ZY_SIM, ['--version'], { encoding: 'utf8' }).stdout.trim();
    assert.match(version, /^zy-sim \d/);
    assert.equal(await page.textContent('#version'), version);
    assert.equal(await page.getAttribute('#version', 'title'), 'page protocol 1');
  } finally {
    await page.close();
  }
});
