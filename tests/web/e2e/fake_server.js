// A stand-in for zy-sim's page server, for the page's own tests: serves web/ and
// speaks the page protocol at /ws with canned but plausible frames. The poses
// are the firmware's (stand, fold, joint set); walking swings the coxas through
// a canned cycle; relax cuts the pulses short. It takes zy-sim's own options:
//   node fake_server.js --http [ADDR:]PORT [--trace FILE] [--advertising-ms N]
// and writes a trace line (pass, time, command, servos, targets, LED) whenever
// its state changes, as zy-sim's --trace does; --advertising-ms N lets the
// robot's advertising time out.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WebSocketServer } = require('ws');

const WEB = path.resolve(__dirname, '../../../web');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const NAMES = ['idle', 'relax', 'stand', 'set joint', 'fold', 'sway (demo 1)', 'leg lifts (demo 2)',
  'joint roll (demo 3)', 'walk (demo 4)', 'walk the other way (demo 5)', 'demo 6 (holds still)',
  'demo 7 (holds still)'];
const PINS = [['L3T', 'L3C', 'L3F'], ['L1F', 'L1C', 'L1T'], ['L4T', 'L4C', 'L4F'], ['L2T', 'L2C', 'L2F']];
const JOINTS = ['coxa', 'femur', 'tibia'];
const CHANNELS = PINS.flatMap((pins, leg) => pins.map((pin, j) => ({ leg, joint: JOINTS[j], pin })));
const toDegrees = (t) => [t[0] * 3 - 45, 123 - t[1] * 3, t[2] * 3 - 50];

function board() {
  return { start: Date.now(), command: 6, angle: 10, joint: 4, servo: pose([30, 40, 40]), target: pose([30, 40, 40]),
    central: 'disconnected', link: 'advertising', led: 1, walkedAt: 0 };
}
// --advertising-ms N: the robot's advertising times out N ms after it starts or
// loses its central (zy-sim's robot's after minutes), and a connect is refused.
const advertisingMs = () => (option('--advertising-ms') === undefined ? Infinity : Number(option('--advertising-ms')));
const pose = (t) => [0, 1, 2, 3].map(() => [...t]);

function frame(b) {
  const time_us = (Date.now() - b.start) * 1000;
  if (b.link === 'advertising' && Date.now() - (b.advertisingSince ?? b.start) > advertisingMs()) b.link = 'idle';
  if (b.command === 6 && time_us > 1000) b.command = 2; // the stack comes up
  if (b.command === 2) b.servo = pose([30, 40, 40]);
  if (b.command === 4) b.servo = pose([30, 20, 20]);
  if (b.command === 3 && b.angle >= 20 && b.angle <= 40 && b.joint <= 2) b.servo.forEach((l) => { l[b.joint] = b.angle; });
  if (b.command === 8 || b.command === 9) {
    const step = Math.floor((Date.now() - b.walkedAt) / 500) % 4;
    b.target = b.servo.map((_, leg) => [step === leg ? 34 : 29, step === leg ? 33 : 39, step === leg ? 34 : 39]);
    b.servo = b.servo.map((l, leg) => l.map((t, j) => t + Math.sign(b.target[leg][j] - t)));
    // A board with a physical model reports the body's pose and the feet on the floor.
    b.body = { x: 0.001 * step, y: -0.001, z: 0.046, roll: 3, pitch: -2, yaw: 10 * step };
    b.contacts = [0, 1, 2, 3].map((leg) => leg !== step);
  } else {
    delete b.body;
    delete b.contacts;
  }
  const relax = b.command === 1;
  return {
    type: 'state', pass: Math.floor(time_us / 50), time_us, speed: 1, command: b.command, command_name: NAMES[b.command] ?? 'none',
    angle: b.angle, joint: b.joint, servo: b.servo, target: b.target, servo_deg: b.servo.map(toDegrees),
    target_deg: b.target.map(toDegrees), pulse_us: CHANNELS.map(({ leg, joint }) => (relax ? 50 : b.servo[leg][JOINTS.indexOf(joint)] * 50)),
    led: b.led, battery: Math.floor(time_us / 50) % 101, link: b.link, central: b.central,
    ...(b.body ? { body: b.body, contacts: b.contacts } : {}),
  };
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const file = path.join(WEB, url.pathname === '/' ? 'index.html' : path.normalize(url.pathname));
  if (!file.startsWith(WEB) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404).end('not found');
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});

const sockets = new WebSocketServer({ server, path: '/ws' });
const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const trace = option('--trace') ? fs.openSync(option('--trace'), 'w') : null;
let traced = '';
function record(state) {
  if (!trace) return;
  const { pass, time_us, command, angle, joint, servo, target, led } = state;
  const changing = JSON.stringify({ command, angle, joint, servo, target, led });
  if (changing === traced) return;
  traced = changing;
  fs.writeSync(trace, `${JSON.stringify({ pass, time_us, command, angle, joint, servo, target, led })}\n`);
}

let b = board();
sockets.on('connection', (socket) => {
  socket.send(JSON.stringify({ type: 'hello', version: 'stand-in', commands: NAMES.map((name, code) => ({ code, name })),
    joints: JOINTS, legs: 4, channels: CHANNELS,
    geometry: { mount_offset: 7.644, tilt_factor: 15.3485616, femur_length: 17.335, tibia_length: 46.987,
      degrees_per_radian: 180 / 3.1416, angle_offset_deg: [-45, 123, -50], degrees_per_tick: [3, -3, 3] },
    ranges: { angle: [20, 40], joint: [0, 2] } }));
  const timer = setInterval(() => {
    const state = frame(b);
    record(state);
    socket.send(JSON.stringify(state));
  }, 33);
  socket.on('close', () => clearInterval(timer));
  socket.on('message', (data) => {
    const request = JSON.parse(String(data));
    const reply = (ok, error) => socket.send(JSON.stringify({ type: 'result', request: request.type, ok, ...(error ? { error } : {}) }));
    if (request.type === 'command') {
      const outside = request.angle < 20 || request.angle > 40 || request.joint > 2 || request.code > 11;
      if (outside && !request.force) return socket.send(JSON.stringify({ type: 'error', message: 'out of range' }));
      if (b.central !== 'connected') return reply(false, 'no central connected');
      // Only the bytes given are written, angle and joint before the command.
      for (const field of ['angle', 'joint', 'code']) {
        if (request[field] !== undefined) b[field === 'code' ? 'command' : field] = request[field];
      }
      b.led = 1;
      if (request.code === 8) b.walkedAt = Date.now();
      return reply(true);
    }
    if (request.type === 'connect') {
      if (b.link === 'idle') return reply(false, 'the robot is not advertising');
      Object.assign(b, { central: 'connected', link: 'connected', led: 0 });
    } else if (request.type === 'disconnect') {
      Object.assign(b, { central: 'disconnected', link: 'advertising', command: 2, led: 1, advertisingSince: Date.now() });
    }
    else if (request.type === 'power-cycle') b = board();
    else return socket.send(JSON.stringify({ type: 'error', message: `no such request: ${request.type}` }));
    return reply(true);
  });
});

const [host, port] = (option('--http') ?? '127.0.0.1:0').replace(/^(\d+)$/, '127.0.0.1:$1').split(/:(?=\d+$)/);
process.on('SIGTERM', () => process.exit(0));
server.listen(Number(port), host, () => {
  console.log(`zy-sim: browser page at http://127.0.0.1:${server.address().port}/`);
});
