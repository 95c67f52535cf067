// What docs/link.md warns of, with the noble of examples/noble: a write through
// a characteristic object lands on the last characteristic of its UUID, so the
// byte meant for the command (handle 23) sets the joint (handle 27), and only
// that last object hears that the write is done.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startZySim, readTrace, runNode, STOPPED_BY_SIGTERM } = require('./zy_sim');

const NOBLE = process.env.ZY_EXAMPLE;

test('noble sends a write through the command object to the joint characteristic', { timeout: 50000 }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-noble-uuid-'));
  const zySim = startZySim(work, 'pty');
  const env = {
    ...process.env,
    BLUETOOTH_HCI_SOCKET_UART_PORT: await zySim.where,
    NODE_PATH: path.join(NOBLE, 'node_modules'),
  };
  const run = await runNode(path.join(__dirname, 'noble_by_uuid.js'), [], { cwd: work, env });
  assert.equal(run.code, 0, run.output);
  assert.equal(run.output, 'a6e3 a6e3 a6e3\nwritten: object 2 heard it\n');
  zySim.child.kill('SIGTERM');
  assert.equal(await zySim.exited, STOPPED_BY_SIGTERM);

  const states = readTrace(zySim.trace);
  assert.ok(states.some((s) => s.joint === 8), 'the joint byte took the 8');
  assert.ok(states.every((s) => s.command !== 8), 'the command never did');
});
