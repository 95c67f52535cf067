#!/usr/bin/env node
// An MP4 video of a replay file (zy-sim --replay-html): the page opened from
// disk in Debian's headless Chromium (playwright-core, offline), its timeline
// stepped frame by frame to each moment of the video (never played against
// the clock, so the same file gives the same frames on any machine), each
// frame a screenshot piped into Debian's ffmpeg (H.264, yuv420p).
//
// Usage: tools/replay-video.js REPLAY.html OUT.mp4 [--fps N] [--speed X] [--from S] [--to S] [--size WxH]
//   --fps 30: frames a second of video; --speed 1: seconds of the run a second of video;
//   --from/--to: the stretch of the run, in seconds (default the whole run); --size 1280x800: the window.
// playwright-core comes from NODE_PATH, or from the build tree's page tests
// (build/host/tests/web/e2e/e2e/node_modules, which ctest installs). Chromium:
// ZY_CHROMIUM or /usr/bin/chromium.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const USAGE = 'usage: replay-video.js REPLAY.html OUT.mp4 [--fps N] [--speed X] [--from S] [--to S] [--size WxH]';

function fail(message) {
  process.stderr.write(`replay-video: ${message}\n`);
  process.exit(2);
}

function parseArguments(argv) {
  const options = { fps: 30, speed: 1, from: null, to: null, width: 1280, height: 800 };
  const files = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith('--')) {
      files.push(arg);
      continue;
    }
    const value = argv[++i];
    if (value === undefined) fail(`${arg} needs a value\n${USAGE}`);
    const number = Number(value);
    if (arg === '--size') {
      const match = /^(\d+)x(\d+)$/.exec(value);
      if (!match) fail(`--size ${value}: give WIDTHxHEIGHT, as 1280x800`);
      options.width = Number(match[1]);
      options.height = Number(match[2]);
    } else if (['--fps', '--speed', '--from', '--to'].includes(arg)) {
      if (!Number.isFinite(number) || number < 0 || (arg !== '--from' && number === 0)) fail(`${arg} ${value}: no such value`);
      options[arg.slice(2)] = number;
    } else fail(`${arg}: no such option\n${USAGE}`);
  }
  if (files.length !== 2) fail(USAGE);
  return { replay: path.resolve(files[0]), out: path.resolve(files[1]), ...options };
}

function playwright() {
  try {
    return require('playwright-core');
  } catch {
    const built = path.join(__dirname, '..', 'build', 'host', 'tests', 'web', 'e2e', 'e2e', 'node_modules', 'playwright-core');
    if (fs.existsSync(built)) return require(built);
    return fail('no playwright-core: set NODE_PATH to a node_modules that holds it (ctest installs one in build/host/tests/web/e2e/e2e)');
  }
}

// ffmpeg reading PNG frames on its standard input.
function encoder(out, fps) {
  const ffmpeg = spawn(
    'ffmpeg',
    ['-y', '-loglevel', 'error', '-f', 'image2pipe', '-framerate', String(fps), '-c:v', 'png', '-i', '-',
     '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-vf', 'pad=ceil(iw/2)*2:ceil(ih/2)*2', '-movflags', '+faststart', out],
    { stdio: ['pipe', 'inherit', 'inherit'] },
  );
  const done = new Promise((resolve, reject) => {
    ffmpeg.once('error', (error) =>
      reject(new Error(error.code === 'ENOENT' ? 'no ffmpeg on PATH (apt-get install ffmpeg)' : error.message)),
    );
    ffmpeg.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg ended with ${code}`))));
  });
  const write = (bytes) =>
    new Promise((resolve, reject) => ffmpeg.stdin.write(bytes, (error) => (error ? reject(error) : resolve())));
  return { write, done, end: () => ffmpeg.stdin.end() };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!fs.existsSync(options.replay)) fail(`${options.replay}: no such file`);
  const { chromium } = playwright();
  const executablePath = process.env.ZY_CHROMIUM ?? '/usr/bin/chromium';
  const browser = await chromium.launch({ executablePath, args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
  const video = encoder(options.out, options.fps);
  try {
    const context = await browser.newContext({ offline: true, viewport: { width: options.width, height: options.height } });
    const page = await context.newPage();
    await page.goto(pathToFileURL(options.replay).href);
    await page.waitForFunction(() => window.zyReplay || window.zyReplayError, null, { timeout: 60000 });
    const error = await page.evaluate(() => window.zyReplayError);
    if (error) throw new Error(`the replay did not start: ${error}`);
    const { startUs, endUs } = await page.evaluate(() => ({ startUs: window.zyReplay.startUs, endUs: window.zyReplay.endUs }));
    const fromUs = options.from === null ? startUs : Math.max(startUs, options.from * 1e6);
    const toUs = options.to === null ? endUs : Math.min(endUs, options.to * 1e6);
    const stepUs = (options.speed * 1e6) / options.fps;
    const count = Math.max(1, Math.floor((toUs - fromUs) / stepUs) + 1);
    for (let frame = 0; frame < count; frame++) {
      const timeUs = Math.round(fromUs + frame * stepUs);
      await page.evaluate(async (t) => {
        window.zyReplay.seek(t);
        await window.zyReplay.rendered();
      }, timeUs);
      await video.write(await page.screenshot({ type: 'png' }));
      if (frame % options.fps === 0) process.stderr.write(`\rreplay-video: ${frame + 1}/${count} frames`);
    }
    process.stderr.write(`\rreplay-video: ${count}/${count} frames, ${(toUs - fromUs) / 1e6} s of the run\n`);
  } finally {
    video.end();
    await browser.close();
  }
  await video.done;
}

main().catch((error) => {
  process.stderr.write(`replay-video: ${error.message}\n`);
  process.exit(1);
});
