// tools/replay-video.js: a replay file made into an MP4 through headless
// Chromium and ffmpeg, one video frame for each step of the timeline, which
// ffprobe reads back: as many frames as the stretch asks, at the size asked.
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');

const TOOL = path.join(__dirname, '..', '..', '..', 'tools', 'replay-video.js');
let dir;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-replay-video-'));
  fs.writeFileSync(path.join(dir, 'walk.zy'), 'connect\nwrite 23 08\nwait 1s\n');
  const run = spawnSync(
    process.env.ZY_SIM,
    ['--fast', '--physics', '--script', 'walk.zy', '--log', 'l.jsonl', '--replay-html', 'walk.html'],
    { cwd: dir, encoding: 'utf8' },
  );
  assert.equal(run.status, 0, run.stderr);
});

after(() => dir && fs.rmSync(dir, { recursive: true, force: true }));

const probe = (file) => {
  const run = spawnSync(
    'ffprobe',
    ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height,nb_read_frames,r_frame_rate', '-of', 'json', file],
    { encoding: 'utf8' },
  );
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout).streams[0];
};

test('a stretch of the run at a frame rate and a size: one frame a step, H.264', () => {
  const out = path.join(dir, 'walk.mp4');
  const run = spawnSync(process.execPath, [TOOL, path.join(dir, 'walk.html'), out, '--fps', '10', '--from', '0.2', '--to', '0.7', '--size', '480x360'], {
    encoding: 'utf8',
    timeout: 240000,
  });
  assert.equal(run.status, 0, run.stderr);
  const stream = probe(out);
  // 0.2 s to 0.7 s at 10 frames a second of the run: 0.2, 0.3, ..., 0.7.
  assert.deepEqual(
    { codec: stream.codec_name, width: stream.width, height: stream.height, frames: Number(stream.nb_read_frames), rate: stream.r_frame_rate },
    { codec: 'h264', width: 480, height: 360, frames: 6, rate: '10/1' },
  );
});

test('a bad option is refused with the usage', () => {
  const run = spawnSync(process.execPath, [TOOL, path.join(dir, 'walk.html'), path.join(dir, 'x.mp4'), '--fps', '0'], { encoding: 'utf8' });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /--fps 0: no such value/);
  assert.ok(!fs.existsSync(path.join(dir, 'x.mp4')));
});
