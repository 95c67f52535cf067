// A session of the ble-host remote recorded live (--record) and replayed with
// no host (--replay): the replay's btsnoop and state trace are the live run's,
// byte for byte. In real time, as a user runs it, two sessions one after the
// other, so the record carries two hosts' arrivals and departures; with --fast,
// where the host's own pace sets the moments at which the board takes its
// bytes, one (the robot, far along between two sessions, stops advertising).
//
// ZY_SIM: the zy-sim program; ZY_EXAMPLE: examples/ble-host.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startZySim, runNode, STOPPED_BY_SIGTERM } = require('./zy_sim');

const ZY_SIM = process.env.ZY_SIM;
const EXAMPLE = process.env.ZY_EXAMPLE;

function replay(work) {
  return new Promise((resolve, reject) => {
    const child = spawn(ZY_SIM, ['--replay', 'run.zyrec', '--trace', 'replay.trace', '--btsnoop', 'replay.btsnoop'],
      { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stderr }));
  });
}

const CASES = [
  { name: 'two ble-host sessions recorded in real time replay', pace: ['--speed', '1'], walks: ['1', '0.5'] },
  { name: 'a ble-host session recorded as fast as it goes replays', pace: ['--fast'], walks: ['1'] },
];

for (const { name, pace, walks } of CASES) {
  test(`${name} to the same btsnoop and trace`, { timeout: 60000 }, async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-record-'));
    const zySim = startZySim(work, 'tcp',
      ['--record', path.join(work, 'run.zyrec'), '--btsnoop', path.join(work, 'live.btsnoop')], pace);
    const where = await zySim.where;
    for (const seconds of walks) {
      const remote = await runNode(path.join(EXAMPLE, 'remote.js'), [where, seconds], { cwd: EXAMPLE });
      assert.equal(remote.code, 0, `the remote failed; it printed:\n${remote.output}${remote.stderr}`);
    }
    zySim.child.kill('SIGTERM');
    assert.equal(await zySim.exited, STOPPED_BY_SIGTERM);

    const replayed = await replay(work);
    assert.equal(replayed.code, 0, replayed.stderr);
    assert.equal(replayed.stderr.match(/zy-sim: hci: HCI host 127\.0\.0\.1:\d+ connected \(replayed\)/g).length,
      walks.length, replayed.stderr);
    assert.match(replayed.stderr, /the recorded run ended here too, with exit status 143/);
    for (const [output, file] of [['btsnoop', 'live.btsnoop'], ['trace', 'trace.jsonl']]) {
      const live = fs.readFileSync(path.join(work, file));
      assert.ok(live.length > 0, `the live ${output} has something in it`);
      assert.ok(live.equals(fs.readFileSync(path.join(work, `replay.${output}`))),
        `the replay's ${output} is the live run's, byte for byte`);
    }
    fs.rmSync(work, { recursive: true });
  });
}
