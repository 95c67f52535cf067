// The virtual robot: zy-sim's WebSocket at /ws, which sends a hello, then the
// board's state some 30 times a second, and takes commands, link actions and
// the run's pause, step and speed. Every request is answered in turn (a result,
// or an error for input it did not take), so each answer settles the oldest
// request still waiting.

const ANSWER_TIMEOUT_MS = 15000;

export class SimLink {
  constructor(handlers) {
    this.handlers = handlers; // {hello, state, result, error, status, opened, closed}
    this.socket = null;
    this.closedByPage = false;
    this.waiting = []; // {request, settle, timer}
  }

  open(url = new URL('ws', window.location.href).href.replace(/^http/, 'ws')) {
    this.closedByPage = false;
    this.socket = new WebSocket(url);
    this.handlers.status('connecting to zy-sim…');
    this.socket.addEventListener('open', () => {
      this.handlers.status('zy-sim connected');
      this.handlers.opened?.();
    });
    this.socket.addEventListener('close', () => {
      this.settleAll('the page link to zy-sim closed');
      if (!this.closedByPage) this.handlers.closed?.();
    });
    this.socket.addEventListener('message', (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        this.handlers.error(`zy-sim sent no JSON: ${String(event.data).slice(0, 80)}`);
        return;
      }
      if (message.type === 'result') this.settle(message);
      if (message.type === 'error') this.settle({ ok: false, error: message.message });
      const handler = this.handlers[message.type];
      if (handler) handler(message);
    });
  }

  close() {
    this.closedByPage = true;
    this.socket?.close();
  }

  settle(answer) {
    const first = this.waiting.shift();
    if (!first) return;
    clearTimeout(first.timer);
    first.settle(answer);
  }

  settleAll(error) {
    for (const { settle, timer } of this.waiting.splice(0)) {
      clearTimeout(timer);
      settle({ ok: false, error });
    }
  }

  // Sends a request; resolves with its answer ({ok, error}).
  request(message) {
    if (this.socket?.readyState !== WebSocket.OPEN) {
      const error = 'not connected to zy-sim';
      this.handlers.error(error);
      return Promise.resolve({ ok: false, error });
    }
    return new Promise((settle) => {
      const timer = setTimeout(() => {
        this.waiting = this.waiting.filter((w) => w.settle !== settle);
        settle({ ok: false, error: `no answer from zy-sim to ${message.type} in ${ANSWER_TIMEOUT_MS / 1000} s` });
      }, ANSWER_TIMEOUT_MS);
      this.waiting.push({ request: message.type, settle, timer });
      this.socket.send(JSON.stringify(message));
    });
  }

  // Angle and joint go only when given: zy-sim writes just the bytes it gets.
  command({ code, angle, joint, force }) {
    const message = { type: 'command', code };
    if (angle !== undefined) message.angle = angle;
    if (joint !== undefined) message.joint = joint;
    if (force) message.force = true;
    return this.request(message);
  }

  connect() {
    return this.request({ type: 'connect' });
  }

  disconnect() {
    return this.request({ type: 'disconnect' });
  }

  powerCycle() {
    return this.request({ type: 'power-cycle' });
  }

  pause() {
    return this.request({ type: 'pause' });
  }

  resume() {
    return this.request({ type: 'resume' });
  }

  step() {
    return this.request({ type: 'step' });
  }

  setSpeed(speed) {
    return this.request({ type: 'speed', speed });
  }
}
