// A page's session over zy-sim's WebSocket, as the browser page drives it:
// connect, walk, pause, two steps, resume, a new speed, a power cycle, walk
// again, stand. Node's own WebSocket (node 22, or node 20 with
// --experimental-websocket).
//
//   node page_session.js PORT
'use strict';

const port = process.argv[2];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
const waiting = [];
ws.onmessage = (event) => {
  const frame = JSON.parse(event.data);
  if (frame.type === 'result' || frame.type === 'error') waiting.shift()?.(frame);
};
const ask = (message) => new Promise((resolve) => {
  waiting.push(resolve);
  ws.send(JSON.stringify(message));
});

ws.onopen = async () => {
  const steps = [
    [{ type: 'connect' }, 200], [{ type: 'command', code: 8 }, 1500], [{ type: 'pause' }, 300],
    [{ type: 'step' }, 100], [{ type: 'step' }, 100], [{ type: 'resume' }, 200], [{ type: 'speed', speed: 4 }, 800],
    [{ type: 'power-cycle' }, 300], [{ type: 'connect' }, 200], [{ type: 'command', code: 8 }, 1000],
    [{ type: 'command', code: 2 }, 300],
  ];
  for (const [message, pause] of steps) {
    const answer = await ask(message);
    if (answer.ok !== true) {
      console.error(`page_session: ${JSON.stringify(message)}: ${JSON.stringify(answer)}`);
      process.exit(1);
    }
    await sleep(pause);
  }
  ws.close();
};
ws.onerror = (event) => {
  console.error(`page_session: ${event.message ?? 'WebSocket error'}`);
  process.exit(1);
};
