// One example remote of examples/ against zy-sim itself, as a user runs them:
// start zy-sim with its HCI port (TCP or a pseudo-terminal), run the remote,
// and read zy-sim's state trace to see that the robot walked and then stood.
//
// ZY_SIM: the zy-sim program; ZY_EXAMPLE: the example's folder; ZY_EXAMPLE_HCI:
// "tcp" (the remote gets ADDRESS:PORT as its first argument) or "pty" (the
// remote gets the terminal's path in BLUETOOTH_HCI_SOCKET_UART_PORT).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startZySim, readTrace, runNode, STOPPED_BY_SIGTERM } = require('./zy_sim');

const EXAMPLE = process.env.ZY_EXAMPLE;
const HCI = process.env.ZY_EXAMPLE_HCI;
const WALK_SECONDS = '1.5';  // three walking steps: a step every 10,001 passes of 50 us
const WALK = 8;
const STAND = 2;
const STAND_POSE = [30, 40, 40];

function runRemote(where) {
  const env = { ...process.env };
  const args = [];
  if (HCI === 'pty') env.BLUETOOTH_HCI_SOCKET_UART_PORT = where;
  else args.push(where);
  return runNode(path.join(EXAMPLE, 'remote.js'), [...args, WALK_SECONDS], { cwd: EXAMPLE, env });
}

test(`the ${path.basename(EXAMPLE)} remote walks the robot and stands it`, { timeout: 50000 }, async () => {
  assert.ok(['tcp', 'pty'].includes(HCI), `ZY_EXAMPLE_HCI is tcp or pty, not ${HCI}`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-example-'));
  const zySim = startZySim(work, HCI);
  const remote = await runRemote(await zySim.where);
  assert.equal(remote.code, 0, `the remote failed; it printed:\n${remote.output}`);
  assert.match(remote.output, /^found Zy at .*\nwalking for .*\nstanding\n$/);
  zySim.child.kill('SIGTERM');
  assert.equal(await zySim.exited, STOPPED_BY_SIGTERM);

  const states = readTrace(zySim.trace);
  const walkFrom = states.findIndex((s) => s.command === WALK);
  assert.ok(walkFrom > 0, 'the robot took command 8');
  const standFrom = states.findIndex((s, i) => i > walkFrom && s.command === STAND);
  assert.ok(standFrom > walkFrom, 'then command 2');
  const walking = states.slice(walkFrom, standFrom);
  assert.ok(walking.every((s) => s.command === WALK), 'nothing else came between the two');
  const stepped = walking.some((s) => JSON.stringify(s.legs) !== JSON.stringify(walking[0].legs));
  assert.ok(stepped, 'a walking step changed the leg parameters');
  assert.deepEqual(states[standFrom].servo, [STAND_POSE, STAND_POSE, STAND_POSE, STAND_POSE]);
  assert.ok(states.slice(standFrom).every((s) => s.command === STAND), 'the robot stands to the end');
});
