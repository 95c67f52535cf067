// An independent BLE host stack (the npm package ble-host) drives the robot over
// HCI on TCP: scan, connect, discover, read, exchange the MTU, walk and stand,
// try to pair, disconnect and find the robot again. The robot side is zy-sim
// itself, as users run it: the banner says where to connect, its state trace
// (--trace, JSON lines) tells what the robot does, and its btsnoop log is then
// judged by tshark and btmon.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const { BleManager, AttErrors } = require('ble-host');

const ZY_SIM = process.env.ZY_SIM;
const STEP_PASSES = 10001;  // a walking step every 10,001 main-loop passes
const SAMPLE_SLACK = 25;    // passes a step may be off by (the trace has each change at its own pass)
const STAND = [30, 40, 40];
const BANNER = /^zy-sim: BLE hosts attach at 127\.0\.0\.1:(\d+) \(HCI, H4 over TCP\)$/;
const TRACE_POLL_MS = 20;
// zy-sim's documented exit code after SIGTERM, with every file complete.
const STOPPED_BY_SIGTERM = 128 + os.constants.signals.SIGTERM;

const uuid16 = (v) => `0000${v}-0000-1000-8000-00805F9B34FB`;

// The walking sequence: legs (bit mask), foot X, foot Y, lift, body shift X,
// body shift Y (null: unchanged), then the push added to each leg's shift X.
const WALK = [
  [0b0010, 8, 8, 5, 0, null, [0, 0, 0, 0]],
  [0b0010, 8, 5, 0, null, null, [0, 0, 0, 0]],
  [0b0000, null, null, null, null, null, [-3, 3, 3, -3]],
  [0b0001, 8, 8, 5, 0, null, [0, 0, 0, 0]],
];

function applyStep(legs, step) {
  const [mask, ...cells] = step;
  const push = cells[5];
  return legs.map((row, leg) => {
    const next = row.slice();
    if (mask & (1 << leg)) cells.slice(0, 5).forEach((v, column) => { if (v !== null) next[column] = v; });
    next[3] += push[leg];
    return next;
  });
}

// H4 over a TCP socket, one whole packet per 'data' event, as ble-host wants:
// the transport of the ble-host example remote.
const { H4Transport } = require('../../../../examples/ble-host/h4-transport');

// zy-sim and the robot states of its trace: the command, the leg parameters, the
// servo targets and positions, at the pass where they changed.
class Robot {
  constructor(btsnoop, trace) {
    this.states = [];
    this.waiters = [];
    this.process = spawn(ZY_SIM, ['--hci', '127.0.0.1:0', '--trace', trace, '--btsnoop', btsnoop, '--speed', '1'],
      { stdio: ['ignore', 'inherit', 'pipe'] });
    this.exited = new Promise((resolve) => this.process.on('exit', (code) => resolve(code)));
    this.port = new Promise((resolve, reject) => {
      this.process.on('error', reject);
      // The banner is on standard error, with zy-sim's other notes.
      readline.createInterface({ input: this.process.stderr }).on('line', (line) => {
        const port = BANNER.exec(line);
        if (port) resolve(Number(port[1]));
      });
    });
    this.trace = { file: trace, offset: 0, partial: '' };
    this.poller = setInterval(() => this.readTrace(), TRACE_POLL_MS).unref();
    process.once('exit', () => this.process.kill('SIGKILL'));  // however the test ends
  }
  // Takes the lines that zy-sim has added to its trace since the last look.
  readTrace() {
    let fd;
    try { fd = fs.openSync(this.trace.file, 'r'); } catch { return; }  // not created yet
    try {
      const size = fs.fstatSync(fd).size;
      if (size <= this.trace.offset) return;
      const chunk = Buffer.alloc(size - this.trace.offset);
      fs.readSync(fd, chunk, 0, chunk.length, this.trace.offset);
      this.trace.offset = size;
      const lines = (this.trace.partial + chunk.toString('utf8')).split('\n');
      this.trace.partial = lines.pop();
      for (const line of lines) {
        const s = JSON.parse(line);
        this.states.push({ pass: s.pass, cmd: s.command, legs: s.legs, targets: s.target, positions: s.servo });
      }
    } finally {
      fs.closeSync(fd);
    }
    this.waiters = this.waiters.filter((w) => !w());
  }
  // The first state from index `from` on that satisfies `predicate`.
  until(predicate, from = 0, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = this.states.findIndex((s, k) => k >= from && predicate(s));
        if (i < 0) return false;
        clearTimeout(timer);
        resolve({ index: i, state: this.states[i] });
        return true;
      };
      const timer = setTimeout(() => reject(new Error('robot state not reached in time')), timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }
  async stop() {
    this.process.kill('SIGTERM');
    const code = await this.exited;
    clearInterval(this.poller);
    return code;
  }
}

const call = (fn) => new Promise((resolve) => fn(resolve));

function scanForRobot(manager) {
  return new Promise((resolve) => {
    const scanner = manager.startScan({ scanFilters: [new BleManager.ServiceUUIDScanFilter(uuid16('3CFD'))] });
    scanner.on('report', (report) => {
      if (report.parsedDataItems.localName !== 'Zy') return;
      scanner.stopScan();
      resolve(report);
    });
  });
}

test('a BLE host drives the robot over HCI', { timeout: 90000 }, async (t) => {
  // ble-host keeps bonds below the working directory: a fresh one for each run.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-hci-e2e-'));
  process.chdir(work);
  const btsnoop = path.join(work, 'session.btsnoop');
  const robot = new Robot(btsnoop, path.join(work, 'trace.jsonl'));
  const socket = net.connect(await robot.port, '127.0.0.1');
  await new Promise((resolve) => socket.on('connect', resolve));
  const manager = await new Promise((resolve, reject) =>
    BleManager.create(new H4Transport(socket), {}, (err, m) => (err ? reject(err) : resolve(m))));

  let report;
  await t.test('scan finds "Zy" advertising 0x180F and 0x3CFD, connectable', async () => {
    report = await scanForRobot(manager);
    assert.equal(report.connectable, true);
    assert.ok(report.parsedDataItems.serviceUuids.includes(uuid16('180F')));
    assert.ok(report.parsedDataItems.serviceUuids.includes(uuid16('3CFD')));
  });

  let conn;
  let commands;
  let gap;
  await t.test('connect and discover five services and three write characteristics', async () => {
    conn = await new Promise((resolve) => manager.connect(report.addressType, report.address, {}, resolve));
    const services = await call((done) => conn.gatt.discoverAllPrimaryServices(done));
    assert.deepEqual(services.map((s) => [s.uuid, s.startHandle, s.endHandle]), [
      [uuid16('1800'), 1, 11],
      [uuid16('1801'), 12, 15],
      [uuid16('180F'), 16, 20],
      [uuid16('3CFD'), 21, 27],
      ['00060000-F8CE-11E4-ABF4-0002A5D5C51B', 28, 31],
    ]);
    gap = services[0];
    commands = await call((done) => services[3].discoverCharacteristics(done));
    assert.deepEqual(commands.map((c) => [c.uuid, c.valueHandle]),
      [[uuid16('A6E3'), 23], [uuid16('A6E3'), 25], [uuid16('A6E3'), 27]]);
    for (const c of commands) {
      assert.equal(c.properties.write, true);
      assert.equal(c.properties.read, false);
      assert.equal(c.properties.writeWithoutResponse, false);
    }
  });

  let deviceName;
  await t.test('Device Name reads "Zy"; the command value is not readable; MTU 517 ends at 23', async () => {
    const characteristics = await call((done) => gap.discoverCharacteristics(done));
    deviceName = characteristics.find((c) => c.uuid === uuid16('2A00'));
    const [nameErr, name] = await new Promise((resolve) => deviceName.read((e, v) => resolve([e, v])));
    assert.equal(nameErr, 0);
    assert.equal(name.toString(), 'Zy');
    const [readErr] = await new Promise((resolve) => commands[0].read((e, v) => resolve([e, v])));
    assert.equal(readErr, AttErrors.READ_NOT_PERMITTED);
    const mtuErr = await call((done) => conn.gatt.exchangeMtu(done));
    assert.equal(mtuErr, 0);
    assert.equal(conn.gatt.currentMtu, 23);
  });

  const write = (value) => new Promise((resolve) => commands[0].write(Buffer.from(value), resolve));

  await t.test('writing 08 walks: each step of the walking table within one step period', async () => {
    const before = robot.states.length;
    assert.equal(await write([0x08]), 0);
    const started = await robot.until((s) => s.cmd === 8, before);
    let legs = started.state.legs;
    let previous = started;
    for (const [k, step] of WALK.entries()) {
      const expected = applyStep(legs, step);
      const at = await robot.until((s) => JSON.stringify(s.legs) !== JSON.stringify(legs), previous.index, 4000);
      assert.deepEqual(at.state.legs, expected, `walking step ${k + 1}`);
      const passes = at.state.pass - previous.state.pass;
      if (k === 0) assert.ok(passes <= STEP_PASSES + SAMPLE_SLACK, `first step after ${passes} passes`);
      else assert.ok(Math.abs(passes - STEP_PASSES) <= SAMPLE_SLACK, `step ${k + 1} after ${passes} passes`);
      if (step[0] !== 0) {
        assert.notDeepEqual(at.state.targets, robot.states[at.index - 1].targets, `targets follow step ${k + 1}`);
      }
      legs = expected;
      previous = at;
    }
  });

  await t.test('writing 02 holds the stand pose', async () => {
    const before = robot.states.length;
    assert.equal(await write([0x02]), 0);
    const stood = await robot.until((s) => s.cmd === 2, before);
    assert.deepEqual(stood.state.positions, [STAND, STAND, STAND, STAND]);
    await new Promise((resolve) => setTimeout(resolve, 1200));  // more than two step periods
    for (const s of robot.states.slice(stood.index)) {
      assert.equal(s.cmd, 2);
      assert.deepEqual(s.positions, [STAND, STAND, STAND, STAND]);
    }
  });

  await t.test('pairing fails with Pairing Not Supported and the link stays up', async () => {
    let disconnected = false;
    conn.on('disconnect', () => { disconnected = true; });
    const failure = new Promise((resolve) => {
      conn.smp.on('pairingFail', (reason, fromRemote) => resolve({ reason, fromRemote }));
      conn.smp.on('pairingFailed', (reason, fromRemote) => resolve({ reason, fromRemote }));
    });
    assert.equal(conn.smp.sendPairingRequest({}), true);
    const { reason, fromRemote } = await failure;
    assert.equal(reason, 0x05);
    assert.equal(fromRemote, true);
    const [err, name] = await new Promise((resolve) => deviceName.read((e, v) => resolve([e, v])));
    assert.equal(err, 0);
    assert.equal(name.toString(), 'Zy');
    assert.equal(disconnected, false);
  });

  await t.test('disconnecting gives the stand pose and a new scan finds the robot', async () => {
    const before = robot.states.length;
    assert.equal(await write([0x08]), 0);
    await robot.until((s) => s.cmd === 8, before);
    const afterWalk = robot.states.length;
    const reason = await new Promise((resolve) => { conn.on('disconnect', resolve); conn.disconnect(); });
    assert.equal(reason, 0x16);
    const stood = await robot.until((s) => s.cmd === 2, afterWalk);
    assert.deepEqual(stood.state.positions, [STAND, STAND, STAND, STAND]);
    const again = await scanForRobot(manager);
    assert.equal(again.address, report.address);
    assert.equal(again.connectable, true);
  });

  await t.test('a host that goes away ends its connection: the robot stands', async () => {
    conn = await new Promise((resolve) => manager.connect(report.addressType, report.address, {}, resolve));
    const services = await call((done) => conn.gatt.discoverServicesByUuid(uuid16('3CFD'), 1, done));
    commands = await call((done) => services[0].discoverCharacteristics(done));
    const before = robot.states.length;
    assert.equal(await write([0x08]), 0);
    await robot.until((s) => s.cmd === 8, before);
    const walking = robot.states.length;
    manager.on('error', () => {});  // ble-host reports its closed transport
    socket.destroy();
    const stood = await robot.until((s) => s.cmd === 2, walking);
    assert.deepEqual(stood.state.positions, [STAND, STAND, STAND, STAND]);
  });

  await t.test('bad input closes that host only; the next host finds the robot', async () => {
    const rogue = net.connect(await robot.port, '127.0.0.1');
    rogue.on('error', () => {});
    await new Promise((resolve) => rogue.on('connect', resolve));
    const closed = new Promise((resolve) => rogue.on('close', resolve));
    rogue.write(Buffer.from([0x01, 0x03, 0x0c, 0x00, 0x07, 0xff, 0xff]));  // a Reset, then no H4 packet type
    await closed;
    const next = net.connect(await robot.port, '127.0.0.1');
    await new Promise((resolve) => next.on('connect', resolve));
    const nextManager = await new Promise((resolve, reject) =>
      BleManager.create(new H4Transport(next), {}, (err, m) => (err ? reject(err) : resolve(m))));
    const found = await scanForRobot(nextManager);
    assert.equal(found.address, report.address);
    nextManager.on('error', () => {});
    next.on('error', () => {});
    await new Promise((resolve) => { next.on('close', resolve); next.end(); });
  });

  assert.equal(await robot.stop(), STOPPED_BY_SIGTERM);

  await t.test('tshark decodes the session: ATT opcodes and errors as expected, nothing malformed', () => {
    const fields = (filter, ...names) => execFileSync('tshark',
      ['-r', btsnoop, '-Y', filter, '-T', 'fields', '-E', 'separator=,', ...names.flatMap((n) => ['-e', n])],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split('\n').filter(Boolean);
    const opcodes = new Set(fields('btatt', 'btatt.opcode'));
    for (const op of ['0x10', '0x11', '0x08', '0x09', '0x0a', '0x0b', '0x01', '0x02', '0x03', '0x12', '0x13'])
      assert.ok(opcodes.has(op), `ATT opcode ${op} in the log (${[...opcodes]})`);
    const errors = new Set(fields('btatt.opcode == 0x01', 'btatt.req_opcode_in_error', 'btatt.error_code'));
    assert.ok(errors.has('0x0a,0x02'), `Read Not Permitted to a Read Request (${[...errors]})`);
    assert.ok(errors.has('0x10,0x0a'), `Attribute Not Found ends the service discovery (${[...errors]})`);
    assert.deepEqual(fields('btatt.opcode == 0x02', 'btatt.client_rx_mtu'), ['517']);
    assert.deepEqual(fields('btatt.opcode == 0x03', 'btatt.server_rx_mtu'), ['23']);
    assert.deepEqual(fields('btsmp.opcode == 0x05', 'btsmp.reason'), ['0x05']);
    assert.deepEqual(fields('btl2cap && !btatt && !btsmp', 'frame.number'), [], 'every L2CAP PDU decodes');
    const expert = execFileSync('tshark', ['-r', btsnoop, '-q', '-z', 'expert'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.ok(!/malformed/i.test(expert), expert);
  });

  await t.test('btmon reads the same log', () => {
    // btmon 5.66 crashes on every ATT Read By Type Request it reads from a file
    // (tshark decodes them above); it reads a copy without them.
    const copy = path.join(work, 'without-read-by-type.btsnoop');
    execFileSync('tshark', ['-r', btsnoop, '-Y', '!(btatt.opcode == 0x08)', '-F', 'btsnoop', '-w', copy],
      { stdio: 'ignore' });
    const text = execFileSync('btmon', ['-r', copy], { encoding: 'utf8' });
    assert.match(text, /LE Connection Complete/);
    assert.match(text, /ATT: Read By Group Type Response \(0x11\)/);
    assert.match(text, /ATT: Error Response \(0x01\)/);
    assert.match(text, /Reason: Pairing not supported \(0x05\)/);
    assert.match(text, /Disconnection Complete/);
    assert.doesNotMatch(text, /invalid|malformed/i);
  });
});
