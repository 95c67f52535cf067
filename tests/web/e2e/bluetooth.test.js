// The page driving the robot through Chromium's Web Bluetooth, the robot being
// zy-sim's firmware on its virtual board: the bridge (tools/web-bluetooth-bridge)
// mirrors it into Chromium's Bluetooth emulation over zy-sim's HCI port. What
// the robot got is read from zy-sim's own records: its btsnoop log (each ATT
// request, by handle) and its state trace. The three characteristics are taken
// in handle order, each command writes its bytes to its handle, the view
// follows the poses it can know, the battery is read, a lost link (the robot
// power-cycled, zy-sim gone) shows and is re-established, and the page letting
// go of the robot ends the robot's link. A robot that refuses
// a battery read, or has no Battery service, the firmware cannot be: those
// cases are bluetooth_standin.test.js's, against a robot emulated in Chromium.
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after, afterEach, before, describe, test } = require('node:test');
const { chromium } = require('playwright-core');
const WebSocket = require('ws');
const { Bridge } = require('../../../tools/web-bluetooth-bridge/lib/bridge.js');
const { artifactsDir, launch, openPage, startZySim, waitForState } = require('./harness.js');

const STAND = [30, 40, 40];
const FOLD = [30, 20, 20];
const sameJson = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const pose = (ticks) => [0, 1, 2, 3].map(() => [...ticks]);
// The robot's value handles (docs/link.md): what a write on each role must reach.
const HANDLES = { command: 23, angle: 25, joint: 27 };
const BATTERY_LEVEL = 18;
const ROLE_OF = new Map(Object.entries(HANDLES).map(([role, handle]) => [handle, role]));
const HCI_BANNER = /zy-sim: BLE hosts attach at (\S+) \(HCI/;

// zy-sim's btsnoop log (H4 datalink, record by record): the ATT requests the
// hosts sent, and the LE connections the controller completed and ended.
function readSnoop(file) {
  const bytes = fs.readFileSync(file);
  const requests = [];
  let connections = 0;
  let disconnections = 0;
  for (let at = 16; at + 24 <= bytes.length;) {
    const length = bytes.readUInt32BE(at + 4);
    const fromController = (bytes.readUInt32BE(at + 8) & 1) === 1;
    const p = bytes.subarray(at + 24, at + 24 + length);
    at += 24 + length;
    if (fromController && p[0] === 0x04 && p[1] === 0x3e && p[3] === 0x01 && p[4] === 0x00) connections++;
    if (fromController && p[0] === 0x04 && p[1] === 0x05 && p[3] === 0x00) disconnections++;
    // ACL, L2CAP on the ATT channel (4): opcode, handle, value.
    if (!fromController && p[0] === 0x02 && p.length >= 12 && p.readUInt16LE(7) === 4) {
      requests.push({ opcode: p[9], handle: p.readUInt16LE(10), bytes: [...p.subarray(12)] });
    }
  }
  return { requests, connections, disconnections };
}

const WRITE_REQUEST = 0x12;
const READ_REQUEST = 0x0a;

// The robot as zy-sim records it.
class Robot {
  constructor(dir) {
    this.snoop = path.join(dir, 'robot.btsnoop');
    this.trace = path.join(dir, 'robot.trace');
    this.taken = 0;
  }
  args() {
    return ['--hci', '127.0.0.1:0', '--btsnoop', this.snoop, '--trace', this.trace];
  }
  requests(opcode) {
    return readSnoop(this.snoop).requests.filter((r) => r.opcode === opcode);
  }
  get connections() {
    return readSnoop(this.snoop).connections;
  }
  get disconnections() {
    return readSnoop(this.snoop).disconnections;
  }
  async untilDisconnections(count) {
    const deadline = Date.now() + 10000;
    while (this.disconnections < count && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(this.disconnections, count, 'the links the robot saw end');
  }
  batteryReads() {
    return this.requests(READ_REQUEST).filter((r) => r.handle === BATTERY_LEVEL).length;
  }
  // The Write Requests since the last look: [role, byte]; a handle that is
  // none of the three stays a number, and fails the comparison.
  takeWrites() {
    const writes = this.requests(WRITE_REQUEST);
    const taken = writes.slice(this.taken);
    this.taken = writes.length;
    return taken.map((w) => [ROLE_OF.get(w.handle) ?? w.handle, ...w.bytes]);
  }
  // The robot's last state in its trace.
  last() {
    const fd = fs.openSync(this.trace, 'r');
    try {
      const size = fs.fstatSync(fd).size;
      const tail = Buffer.alloc(Math.min(size, 65536));
      fs.readSync(fd, tail, 0, tail.length, size - tail.length);
      return JSON.parse(tail.toString('utf8').trim().split('\n').at(-1));
    } finally {
      fs.closeSync(fd);
    }
  }
  async until(test, what, timeout = 10000) {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      if (test(this.last())) return this.last();
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`the robot never showed ${what}; last: ${JSON.stringify(this.last())}`);
  }
}

// What zy-sim's page server is asked to do, as the page would ask it.
async function tellBoard(url, message) {
  const socket = new WebSocket(`${url.replace(/^http/, 'ws')}ws`);
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  socket.send(JSON.stringify(message));
  await new Promise((resolve) => {
    socket.on('message', (data) => {
      const frame = JSON.parse(data);
      if (frame.type !== 'state' && frame.type !== 'hello') resolve(frame);
    });
  });
  socket.close();
}

async function hciOf(board) {
  for (let i = 0; i < 200; i++) {
    const found = HCI_BANNER.exec(board.output());
    if (found) return found[1];
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no HCI banner from zy-sim:\n${board.output()}`);
}

// A page whose Web Bluetooth chooser takes the robot, as a user would.
async function bluetoothPage(browser, bridge, url) {
  const page = await openPage(browser, url);
  await bridge.answerChooser(await page.context().newCDPSession(page));
  return page;
}

let work;
let robot;
let board;
let browser;
let bridge;
let page;

before(async () => {
  // ble-host keeps bonds below the working directory: a fresh one.
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zy-web-bluetooth-'));
  process.chdir(work);
  robot = new Robot(work);
  board = await startZySim(robot.args());
  browser = await launch({ bluetooth: true });
  bridge = await Bridge.start({ cdp: await browser.newBrowserCDPSession(), hci: await hciOf(board), log: (m) => process.env.ZY_BRIDGE_LOG && console.error(`bridge: ${m}`) });
  page = await bluetoothPage(browser, bridge, `${board.url}?source=ble`);
});

after(async () => {
  await bridge?.stop();
  await browser?.close();
  await board?.stop();
});

test('choosing the robot connects, shows the stand pose and reads the battery', async () => {
  assert.equal(await page.isVisible('#ble-missing'), false);
  await page.click('#ble-choose');
  const state = await waitForState(page, (s) => s.link === 'connected', 'a connected robot');
  assert.deepEqual(state.servo, pose(STAND));
  assert.equal(robot.connections, 1);
  const read = await waitForState(page, (s) => typeof s.battery === 'number', 'a battery level');
  assert.ok(read.battery >= 0 && read.battery <= 100, `battery level ${read.battery}`);
  assert.ok(robot.batteryReads() >= 1, 'the level was read from the Battery Level handle');
  assert.equal(await page.textContent('#battery'), String(read.battery));
  // The firmware counts the level on every main-loop pass: polls a second apart see it change.
  await waitForState(page, (s) => typeof s.battery === 'number' && s.battery !== read.battery, 'another battery level', 10000);
  assert.deepEqual(robot.takeWrites(), [], 'connecting writes nothing');
  assert.equal(robot.last().command, 2, 'the robot stands');
});

// Each command: the fields, the bytes written in order, and the pose the view
// then shows (null: a motion sequence, whose positions the robot never reports).
const COMMANDS = [
  { name: 'fold', code: 4, writes: [['command', 4]], servo: pose(FOLD) },
  { name: 'joint set', code: 3, angle: 25, joint: 0, writes: [['angle', 25], ['joint', 0], ['command', 3]], servo: pose([25, 20, 20]) },
  { name: 'stand', code: 2, writes: [['command', 2]], servo: pose(STAND) },
  { name: 'walk', code: 8, writes: [['command', 8]], servo: null },
  { name: 'joint roll', code: 7, joint: 4, writes: [['joint', 4], ['command', 7]], servo: null },
  { name: 'relax', code: 1, writes: [['command', 1]], servo: null, limp: true },
];

for (const c of COMMANDS) {
  test(`${c.name}: writes ${c.writes.map(([role, byte]) => `${role} ${byte}`).join(', ')}`, async () => {
    if (c.angle !== undefined) await page.fill('#angle', String(c.angle));
    if (c.joint !== undefined) await page.fill('#joint', String(c.joint));
    await page.click(`button[data-code="${c.code}"]`);
    const state = await waitForState(page, (s) => s.command === c.code, `command ${c.code}`);
    assert.deepEqual(robot.takeWrites(), c.writes);
    // The robot does it: its command, and the targets of a pose the page shows.
    await robot.until((s) => s.command === c.code && (!c.servo || sameJson(s.servo, c.servo)), `command ${c.code} and the page's pose`);
    assert.deepEqual(state.servo, c.servo);
    assert.equal(await page.isVisible('#pose-note'), c.servo === null);
    assert.equal(await page.getAttribute('#robot', 'data-limp'), String(Boolean(c.limp)));
    assert.equal(await page.textContent('#command'), (await page.textContent(`button[data-code="${c.code}"]`)).replace(/ \[.\]$/, ''));
    if (c.code === 4) await page.screenshot({ path: path.join(artifactsDir(), 'bluetooth-fold.png'), fullPage: true });
  });
}

test('an angle the robot ignores goes out only after the warning, and changes no pose', async () => {
  await page.click('button[data-code="2"]');
  await waitForState(page, (s) => s.command === 2, 'stand');
  robot.takeWrites();
  await page.fill('#angle', '41');
  await page.fill('#joint', '1');
  await page.click('button[data-code="3"]');
  assert.match(await page.textContent('#warning-text'), /angle 41 is outside 20–40/);
  await page.waitForTimeout(200);
  assert.deepEqual(robot.takeWrites(), []);
  await page.click('#send-anyway');
  const state = await waitForState(page, (s) => s.command === 3, 'the joint set');
  assert.deepEqual(robot.takeWrites(), [['angle', 41], ['joint', 1], ['command', 3]]);
  assert.deepEqual(state.servo, pose(STAND));
  const robotState = await robot.until((s) => s.command === 3, 'the joint set');
  assert.deepEqual(robotState.servo, pose(STAND), 'the robot moved no joint to 41');
  await page.fill('#angle', '30');
});

test('the robot power-cycled shows as a lost link, with the stand pose; reconnect re-establishes it', async () => {
  await page.click('button[data-code="4"]');
  await waitForState(page, (s) => s.command === 4, 'fold');
  robot.takeWrites();
  await tellBoard(board.url, { type: 'power-cycle' });
  const lost = await waitForState(page, (s) => s.link === 'lost', 'the link lost');
  assert.equal(lost.command, 2, 'the robot stands on disconnection');
  assert.deepEqual(lost.servo, pose(STAND));
  assert.match(await page.textContent('#status'), /link lost/);
  assert.equal(await page.isVisible('#ble-reconnect'), true);

  await page.click('#ble-reconnect');
  await waitForState(page, (s) => s.link === 'connected', 'the link back');
  assert.equal(robot.connections, 2);
  assert.equal(await page.isVisible('#ble-reconnect'), false);
  await page.keyboard.press('f');
  await waitForState(page, (s) => s.command === 4, 'fold again');
  assert.deepEqual(robot.takeWrites(), [['command', 4]]);
  await robot.until((s) => s.command === 4, 'fold after the power cycle');
});

test('disconnecting from the page shows as disconnected, not lost, and ends the robot\'s link', async () => {
  await page.click('button[data-code="4"]');
  await waitForState(page, (s) => s.command === 4, 'fold');
  await robot.until((s) => s.command === 4, 'the fold');
  const ended = robot.disconnections;
  await page.click('#ble-disconnect');
  await waitForState(page, (s) => s.link === 'disconnected', 'the link closed');
  assert.doesNotMatch(await page.textContent('#status'), /lost/);
  assert.match(await page.textContent('#status'), /disconnected: the robot stands/);
  assert.equal(await page.isVisible('#ble-reconnect'), true);
  // The robot sees its link end, and stands as on every disconnection.
  await robot.untilDisconnections(ended + 1);
  await robot.until((s) => s.command === 2, 'the stand pose once the link has ended');
  assert.deepEqual(page.problems, []);
});

test('turning to the virtual robot closes the Bluetooth link and shows the board', async () => {
  await page.click('#ble-reconnect');
  await waitForState(page, (s) => s.link === 'connected', 'the link back');
  // A new link: the page let go of the last one.
  assert.equal(robot.connections, 3);
  const ended = robot.disconnections;
  await page.click('#source-sim');
  await robot.untilDisconnections(ended + 1);
  const state = await waitForState(page, (s) => s.source === undefined && typeof s.time_us === 'number', "the board's state");
  assert.equal(await page.getAttribute('body', 'data-source'), 'sim');
  const reads = robot.batteryReads();
  await page.waitForTimeout(1500);
  assert.equal(robot.batteryReads(), reads, 'no battery reads once the page has turned away');
  assert.ok((await waitForState(page, (s) => s.time_us > state.time_us, 'the board running on')).source === undefined);
});

test("any Web Bluetooth app sees the robot's attribute table and gets its answers", async () => {
  const app = await bluetoothPage(browser, bridge, board.url);
  // What a user's app does on a click: choose, connect, look round, read, write.
  await app.evaluate(() => {
    const button = document.createElement('button');
    button.id = 'app';
    button.textContent = 'app';
    document.body.prepend(button);
    const outcome = (p) => p.then(() => 'done', (e) => e.name);
    button.onclick = async () => {
      const device = await navigator.bluetooth.requestDevice({ filters: [{ services: [0x3cfd] }], optionalServices: [0x1800, 0x180f] });
      const server = await device.gatt.connect();
      const gap = await server.getPrimaryService(0x1800);
      const name = new TextDecoder().decode(await (await gap.getCharacteristic(0x2a00)).readValue());
      const control = await (await server.getPrimaryService(0x3cfd)).getCharacteristics(0xa6e3);
      const level = await (await server.getPrimaryService(0x180f)).getCharacteristic(0x2a19);
      const format = await level.getDescriptor(0x2904);
      window.appResult = {
        id: device.id,
        name,
        control: control.map((c) => [c.properties.write, c.properties.read, c.properties.writeWithoutResponse]),
        format: [...new Uint8Array((await format.readValue()).buffer)],
        formatWrite: await outcome(format.writeValue(Uint8Array.of(1))),
        commandRead: await outcome(control[0].readValue()),
        joint: await outcome(control[2].writeValueWithResponse(Uint8Array.of(2))),
      };
      device.gatt.disconnect();
    };
  });
  robot.takeWrites();
  const before = robot.requests(WRITE_REQUEST).length;
  const ended = robot.disconnections;
  await app.click('#app');
  const result = await app.waitForFunction(() => window.appResult).then((h) => h.jsonValue());
  await robot.untilDisconnections(ended + 1); // the app's disconnect ends the link
  assert.equal(result.name, 'Zy');
  assert.deepEqual(result.control, [[true, false, false], [true, false, false], [true, false, false]]);
  assert.deepEqual(result.format, [0x00, 0x00, 0x33, 0x27, 0x01, 0x00, 0x00]);
  // Each operation reached the robot, and the page got the robot's answer:
  // Write Not Permitted on the format, Read Not Permitted on the command (both
  // NotSupportedError in Web Bluetooth), a Write Response on the joint.
  assert.deepEqual(robot.requests(WRITE_REQUEST).slice(before).map((w) => [w.handle, ...w.bytes]), [[19, 1], [HANDLES.joint, 2]]);
  assert.equal(robot.requests(READ_REQUEST).filter((r) => r.handle === HANDLES.command).length, 1);
  assert.deepEqual([result.formatWrite, result.commandRead, result.joint], ['NotSupportedError', 'NotSupportedError', 'done']);
  robot.takeWrites();
  await app.close();
});

test('zy-sim going away shows as a lost link; back on its port, the robot reconnects', async () => {
  const again = await bluetoothPage(browser, bridge, `${board.url}?source=ble`);
  await again.click('#ble-choose');
  await waitForState(again, (s) => s.link === 'connected', 'a connected robot').catch(async (error) => {
    throw new Error(`${error.message}; the page's log: ${await again.textContent('#log')}`);
  });
  const hci = await hciOf(board);
  // The board paused, the page's next battery read waits on the robot:
  // zy-sim goes away with it unanswered, and the page still hears of the loss.
  await tellBoard(board.url, { type: 'pause' });
  const reads = robot.batteryReads();
  const deadline = Date.now() + 10000;
  while (robot.batteryReads() === reads && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(robot.batteryReads(), reads + 1, 'a battery read reached the paused robot');
  await board.stop();
  await waitForState(again, (s) => s.link === 'lost', 'the link lost');
  assert.match(await again.textContent('#status'), /link lost/);

  const back = new Robot(fs.mkdtempSync(path.join(work, 'back-')));
  board = await startZySim(['--hci', hci, ...back.args().slice(2)]);
  await again.click('#ble-reconnect');
  await waitForState(again, (s) => s.link === 'connected', 'the link back');
  assert.equal(back.connections, 1);
  await again.click('button[data-code="4"]');
  await waitForState(again, (s) => s.command === 4, 'fold');
  assert.deepEqual(back.takeWrites(), [['command', 4]]);
});

// The bridge's command, as a user starts it: Chromium with the page, the
// chooser answered; here another switch lets the test drive that Chromium.
describe("the bridge's command", () => {
  let server;
  let command;
  const records = () => new Robot(fs.mkdtempSync(path.join(work, 'command-')));
  const freePort = () =>
    new Promise((resolve) => {
      const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
      });
    });
  afterEach(async () => {
    command?.kill('SIGKILL');
    await server?.stop();
  });

  // zy-sim with its records, and the command with a page at url (under
  // zy-sim's page server); resolves with the page as the test drives it.
  async function start(own, zySimArgs, url) {
    server = await startZySim([...own.args(), ...zySimArgs]);
    const port = await freePort();
    const bin = path.join(__dirname, '../../../tools/web-bluetooth-bridge/bin/zy-web-bluetooth.js');
    command = spawn(process.execPath, [bin, '--hci', await hciOf(server), '--chromium', process.env.ZY_CHROMIUM ?? '/usr/bin/chromium',
      '--headless', '--pick', `--chromium-arg=--remote-debugging-port=${port}`, `${server.url}${url}`], { stdio: ['ignore', 'ignore', 'pipe'] });
    command.said = '';
    command.stderr.on('data', (chunk) => { command.said += chunk; });
    command.exited = new Promise((resolve) => command.once('exit', resolve));
    for (let i = 0; i < 600 && !/reaches zy-sim/.test(command.said); i++) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.match(command.said, /attached to zy-sim's HCI port/);
    assert.match(command.said, /reaches zy-sim at/);
    const driver = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const opened = driver.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(server.url));
    assert.ok(opened, 'the page is open');
    return opened;
  }

  test('starts Chromium whose page drives the robot; stopping it ends the link', async () => {
    const own = records();
    const opened = await start(own, [], '?source=ble');
    await opened.click('#ble-choose');
    await waitForState(opened, (s) => s.link === 'connected', 'a connected robot').catch((e) => { throw new Error(`${e.message}\n${command.said}`); });
    await opened.click('button[data-code="4"]');
    await waitForState(opened, (s) => s.command === 4, 'fold');
    assert.deepEqual(own.takeWrites(), [['command', 4]]);
    await own.until((s) => s.command === 4, 'the fold');
    command.kill('SIGTERM');
    assert.equal(await command.exited, 0, command.said);
    await own.until((s) => s.command === 2, 'the stand pose once the link has ended');
  });

  test("runs the example app (docs/web-bluetooth.md) from zy-sim's page server: it connects, folds and stands the robot", async () => {
    const own = records();
    const app = await start(own, ['--web-root', path.join(__dirname, '../../../examples/web-bluetooth')], '');
    const logged = (line) => app.waitForFunction((l) => document.querySelector('#log').textContent.includes(l), line);
    await app.click('#connect');
    await logged('connected to Zy').catch(async (e) => { throw new Error(`${e.message}: ${await app.textContent('#log')}\n${command.said}`); });
    assert.match(await app.textContent('#battery'), /^\d+$/);
    await app.click('#fold');
    await logged('fold: written');
    await own.until((s) => s.command === 4, 'the fold');
    await app.click('#stand');
    await logged('stand: written');
    assert.deepEqual(own.takeWrites(), [['command', 4], ['command', 2]]);
    assert.equal(own.batteryReads(), 1);
  });
});
