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

const net = require('node:net');

const { startZySim, readTrace, runNode, STOPPED_BY_SIGTERM } = require('./zy_sim');

const EXAMPLE = process.env.ZY_EXAMPLE;
const HCI = process.env.ZY_EXAMPLE_HCI;
const WALK_SECONDS = '1.5';  // three walking steps: a step every 10,001 passes of 50 us
const WALK = 8;
const STAND = 2;
const STAND_POSE = [30, 40, 40];

// A TCP port on loopback that nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(`127.0.0.1:${port}`));
    });
  });
}

function runRemote(where, extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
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
  assert.equal(remote.code, 0, `the remote failed; it printed:\n${remote.output}${remote.stderr}`);
  assert.match(remote.output, /^scanning for Zy\.\.\.\nfound Zy at .*\nwalking for .*\nstanding\n$/);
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

// Where no robot can be found the remote must say so and end, not wait for ever.
test(`the ${path.basename(EXAMPLE)} remote ends with a clear line when nothing is there`, { timeout: 30000 }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-example-'));
  const nowhere = HCI === 'pty' ? path.join(work, 'no-such-terminal') : await closedPort();
  const started = Date.now();
  const remote = await runRemote(nowhere);
  assert.equal(remote.code, 1);
  assert.ok(Date.now() - started < 20000, 'the remote gave up within its power-on or connect time');
  assert.match(remote.stderr, /^remote: (nothing answers at 127\.0\.0\.1:\d+ \(ECONNREFUSED\): is zy-sim running\?|no HCI controller ready on .*no-such-terminal within \d+ s .*: is zy-sim running with --hci pty:LINK\?)\n$/);
});

test(`the ${path.basename(EXAMPLE)} remote stops scanning after its timeout`, { timeout: 40000 }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-example-'));
  // A central of zy-sim's own holds the link, so the robot does not advertise.
  const hold = path.join(work, 'hold.zy');
  fs.writeFileSync(hold, 'connect\nwait 60s\n');
  const zySim = startZySim(work, HCI, ['--script', hold]);
  const remote = await runRemote(await zySim.where, { ZY_SCAN_SECONDS: '2' });
  zySim.child.kill('SIGTERM');
  await zySim.exited;
  assert.equal(remote.code, 2, `the remote printed:\n${remote.output}${remote.stderr}`);
  assert.equal(remote.output, 'scanning for Zy...\n');
  assert.equal(remote.stderr, 'remote: no robot named Zy found within 2 s (a connected robot does not advertise)\n');
});
