// zy-sim as the example tests run it: in real time, its HCI port on TCP or on a
// pseudo-terminal, its state trace in a working folder.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ZY_SIM = process.env.ZY_SIM;
// zy-sim's documented exit code after SIGTERM, with every file complete.
const STOPPED_BY_SIGTERM = 128 + os.constants.signals.SIGTERM;
const BANNERS = {
  tcp: /^zy-sim: BLE hosts attach at (127\.0\.0\.1:\d+) \(HCI, H4 over TCP\)$/,
  pty: /^zy-sim: BLE hosts attach at \S+ \(HCI, H4 on a pseudo-terminal\), linked at (.+)$/,
};

// transport: "tcp" or "pty". `where` resolves to ADDRESS:PORT or to the
// terminal's link once zy-sim has printed it. `extra`: more of zy-sim's
// options; `pace`: how fast it runs.
function startZySim(work, transport, extra = [], pace = ['--speed', '1']) {
  const trace = path.join(work, 'trace.jsonl');
  const hci = transport === 'pty' ? `pty:${path.join(work, 'hci')}` : '127.0.0.1:0';
  // The banner is on standard error; what zy-sim prints there is passed on.
  const child = spawn(ZY_SIM, ['--hci', hci, '--trace', trace, ...pace, ...extra],
    { stdio: ['ignore', 'inherit', 'pipe'] });
  process.once('exit', () => child.kill('SIGKILL'));  // however the test ends
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const where = new Promise((resolve, reject) => {
    child.on('error', reject);
    exited.then((code) => reject(new Error(`zy-sim ended with ${code} before its banner`)));
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      process.stderr.write(`${line}\n`);
      const found = BANNERS[transport].exec(line);
      if (found) resolve(found[1]);
    });
  });
  return { child, exited, where, trace };
}

// The robot's states as the trace recorded them, one line per change.
function readTrace(file) {
  return fs.readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
}

// Runs a node script to its end; resolves to its exit code, standard output
// and standard error.
function runNode(script, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [script, ...args], { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, output, stderr }));
  });
}

module.exports = { startZySim, readTrace, runNode, STOPPED_BY_SIGTERM };
