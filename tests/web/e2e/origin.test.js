// Who may open zy-sim's WebSocket, in Chromium: a page served from another
// origin (another port on this machine) is refused, so it cannot drive the
// robot, while the page's own origin, and one given to --http-allow-origin,
// still get the hello.
'use strict';
const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, test } = require('node:test');
const { launch, startZySim } = require('./harness.js');

// A page elsewhere: any path answers with an empty page.
function startElsewhere() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>elsewhere</title>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((done) => server.close(done)) }),
    );
  });
}

// Runs in the page: opens the WebSocket and tells what came of it.
function probe(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url);
    const seen = { opened: false, first: null };
    const timer = setTimeout(() => resolve({ ...seen, closed: null }), 15000);
    ws.onopen = () => (seen.opened = true);
    ws.onmessage = (event) => {
      seen.first ??= JSON.parse(event.data).type;
      ws.close();
    };
    ws.onclose = (event) => {
      clearTimeout(timer);
      resolve({ ...seen, closed: event.code });
    };
  });
}

const wsUrl = (pageUrl) => `${pageUrl.replace(/^http/, 'ws').replace(/\/$/, '')}/ws`;

let board;
let allowingBoard;
let foreign;
let allowed;
let browser;

before(async () => {
  foreign = await startElsewhere();
  allowed = await startElsewhere();
  board = await startZySim();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await board?.stop();
  await allowingBoard?.stop();
  await foreign?.stop();
  await allowed?.stop();
});

async function probeFrom(pageUrl, target) {
  const page = await browser.newPage();
  try {
    await page.goto(pageUrl);
    return await page.evaluate(probe, wsUrl(target));
  } finally {
    await page.close();
  }
}

test('a page from another origin cannot open the WebSocket', async () => {
  const seen = await probeFrom(`${foreign.origin}/`, board.url);
  assert.deepEqual(seen, { opened: false, first: null, closed: 1006 }, 'the upgrade is refused: no hello, no robot');
});

test("the page's own origin opens it and gets the hello", async () => {
  const seen = await probeFrom(board.url, board.url);
  assert.deepEqual(seen, { opened: true, first: 'hello', closed: 1000 });
});

test('an origin given to --http-allow-origin opens it, and only there', async () => {
  allowingBoard = await startZySim(['--http-allow-origin', allowed.origin]);
  assert.deepEqual(await probeFrom(`${allowed.origin}/`, allowingBoard.url), { opened: true, first: 'hello', closed: 1000 });
  assert.equal((await probeFrom(`${foreign.origin}/`, allowingBoard.url)).opened, false);
  assert.equal((await probeFrom(`${allowed.origin}/`, board.url)).opened, false);
});
