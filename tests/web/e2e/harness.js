// What the page tests share: the board that serves the page (zy-sim itself or
// the stand-in), Debian's Chromium through playwright-core, and the page's own
// account of what it shows (window.zyView).
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BANNER = /zy-sim: browser page at (http:\/\/\S+)/;

function chromiumPath() {
  const candidates = [process.env.ZY_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'].filter(Boolean);
  const found = candidates.find((p) => fs.existsSync(p));
  if (!found) throw new Error(`no Chromium at ${candidates.join(', ')} (apt-get install chromium; scripts/deps/web.apt lists it)`);
  return found;
}

// Starts a board process that prints the page banner; resolves when it has.
function startBoard(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no page banner from ${command} in 60 s:\n${output}`)), 60000);
    const look = (chunk) => {
      output += chunk;
      const match = BANNER.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({
          url: match[1],
          output: () => output,
          stop: () =>
            new Promise((done) => {
              if (child.exitCode !== null) return done();
              child.once('exit', done);
              child.kill('SIGTERM');
            }),
        });
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.once('exit', (code) => reject(new Error(`${command} ended (${code}) before its page banner:\n${output}`)));
  });
}

// zy-sim with its page server on a free port; args go on its command line.
// ZY_WEB_STAND_IN=1 puts the stand-in in its place, to work on the page and
// these tests without a zy-sim that serves it.
function startZySim(args = []) {
  if (process.env.ZY_WEB_STAND_IN === '1') {
    return startBoard(process.execPath, [path.join(__dirname, 'fake_server.js'), '--http', '127.0.0.1:0', ...args]);
  }
  const zySim = process.env.ZY_SIM;
  if (!zySim) throw new Error('ZY_SIM names no zy-sim binary');
  const help = spawnSync(zySim, ['--help'], { encoding: 'utf8' });
  if (!/--http\b/.test(`${help.stdout}${help.stderr}`)) {
    throw new Error(`${zySim} has no --http option: this zy-sim serves no browser page, so the page cannot be tested against it`);
  }
  // ZY_WEB_ROOT: serve the page from there rather than from zy-sim's own default.
  const root = process.env.ZY_WEB_ROOT ? ['--web-root', process.env.ZY_WEB_ROOT] : [];
  // No HCI port unless asked for: tests run side by side, and the page needs none.
  const hci = args.includes('--hci') ? [] : ['--hci', 'off'];
  return startBoard(zySim, ['--http', '127.0.0.1:0', ...hci, ...root, ...args]);
}

function startStandIn(args = []) {
  return startBoard(process.execPath, [path.join(__dirname, 'fake_server.js'), '--http', '127.0.0.1:0', ...args]);
}

async function launch({ bluetooth = false } = {}) {
  const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
  // Chromium keeps Web Bluetooth behind a feature switch on Linux.
  if (bluetooth) args.push('--enable-features=WebBluetooth');
  return chromium.launch({ executablePath: chromiumPath(), args });
}

async function openPage(browser, url, viewport = { width: 1280, height: 1000 }) {
  const page = await browser.newPage({ viewport });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(url);
  page.problems = problems;
  return page;
}

const lastState = (page) => page.evaluate(() => window.zyView.lastState);

// Waits until the page shows a state that passes the test; returns it.
async function waitForState(page, test, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  let state = null;
  while (Date.now() < deadline) {
    state = await lastState(page);
    if (state && test(state)) return state;
    await page.waitForTimeout(50);
  }
  throw new Error(`the page never showed ${what}; last: ${JSON.stringify(state)}`);
}

// The pulse diagram as the page shows it: [{leg, joint, pin, text}].
const pulseRows = (page) =>
  page.$$eval('#pulses tr', (rows) =>
    rows.map((r) => ({ leg: Number(r.dataset.leg), joint: r.dataset.joint, pin: r.dataset.pin, text: r.querySelector('.width').textContent })),
  );

// The trace line in force at a pass: the last one written at or before it.
function traceAt(lines, pass) {
  let low = 0;
  let high = lines.length - 1;
  let found = null;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (lines[mid].pass <= pass) {
      found = lines[mid];
      low = mid + 1;
    } else high = mid - 1;
  }
  return found;
}

const readTrace = (file) =>
  fs
    .readFileSync(file, 'utf8')
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));

function artifactsDir() {
  const dir = process.env.ZY_WEB_ARTIFACTS ?? path.join(__dirname, 'web-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = {
  artifactsDir,
  launch,
  lastState,
  openPage,
  pulseRows,
  readTrace,
  startStandIn,
  startZySim,
  traceAt,
  waitForState,
};
