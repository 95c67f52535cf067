// The page's own account of the robot (web/js/robot.js), which it goes by where
// no hello comes (a real robot over Bluetooth), held to the hello zy-sim sends
// on its WebSocket; and zy-sim's first line, which says where the page is.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { pathToFileURL } = require('node:url');
const WebSocket = require('ws');
const { startZySim } = require('./harness.js');

let board;
let hello;
let robot;

// The first frame the page server sends on a new WebSocket.
function firstFrame(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    const timer = setTimeout(() => reject(new Error(`no frame from ${url} in 10 s`)), 10000);
    socket.once('message', (data) => {
      clearTimeout(timer);
      socket.close();
      resolve(JSON.parse(String(data)));
    });
    socket.once('error', reject);
  });
}

before(async () => {
  board = await startZySim();
  robot = await import(pathToFileURL(path.resolve(__dirname, '../../../web/js/robot.js')).href);
  hello = await firstFrame(new URL('ws', board.url).href.replace(/^http/, 'ws'));
  assert.equal(hello.type, 'hello');
});

after(() => board?.stop());

// Each field of the hello with the constant the page holds for it.
const FIELDS = [
  ['commands', (r) => r.COMMANDS],
  ['joints', (r) => r.JOINTS],
  ['legs', (r) => r.LEGS],
  ['channels', (r) => r.CHANNELS],
  ['ranges', (r) => r.RANGES],
  ['body', (r) => r.BODY],
];

for (const [field, constant] of FIELDS) {
  test(`the page's ${field} are the hello's`, () => {
    assert.deepEqual(constant(robot), hello[field]);
  });
}

test("the page's geometry is the hello's, value for value", () => {
  for (const [key, value] of Object.entries(robot.GEOMETRY)) {
    assert.deepEqual(value, hello.geometry[key], `geometry.${key}`);
  }
});

test('the tick window holds the stand and fold poses the page assumes of a real robot', async () => {
  const { RobotModel } = await import(pathToFileURL(path.resolve(__dirname, '../../../web/js/robot_model.js')).href);
  const model = new RobotModel();
  const [low, high] = hello.ranges.angle;
  for (const code of [robot.COMMAND.stand, robot.COMMAND.fold]) {
    model.apply(code);
    assert.ok(model.servo.flat().every((tick) => tick >= low && tick <= high), `${code}: ${model.servo}`);
  }
});

test("zy-sim's first line is the page's address", () => {
  const first = board.output().split('\n')[0];
  assert.match(first, /^zy-sim: browser page at http:\/\/127\.0\.0\.1:\d+\/$/);
  assert.ok(first.endsWith(board.url), `${first} against ${board.url}`);
});
