// The virtual robot: zy-sim's WebSocket at /ws, which sends a hello, then the
// board's state some 30 times a second, and takes commands and link actions.

export class SimLink {
  constructor(handlers) {
    this.handlers = handlers; // {hello, state, result, error, status}
    this.socket = null;
    this.closedByPage = false;
  }

  open(url = new URL('ws', window.location.href).href.replace(/^http/, 'ws')) {
    this.closedByPage = false;
    this.socket = new WebSocket(url);
    this.handlers.status('connecting to zy-sim…');
    this.socket.addEventListener('open', () => this.handlers.status('zy-sim connected'));
    this.socket.addEventListener('close', () => {
      if (!this.closedByPage) this.handlers.status('zy-sim closed the page link (stopped?)', true);
    });
    this.socket.addEventListener('message', (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        this.handlers.error(`zy-sim sent no JSON: ${String(event.data).slice(0, 80)}`);
        return;
      }
      const handler = this.handlers[message.type];
      if (handler) handler(message);
    });
  }

  close() {
    this.closedByPage = true;
    this.socket?.close();
  }

  send(message) {
    if (this.socket?.readyState !== WebSocket.OPEN) {
      this.handlers.error('not connected to zy-sim');
      return false;
    }
    this.socket.send(JSON.stringify(message));
    return true;
  }

  // Angle and joint go only when given: zy-sim writes just the bytes it gets.
  command({ code, angle, joint, force }) {
    const message = { type: 'command', code };
    if (angle !== undefined) message.angle = angle;
    if (joint !== undefined) message.joint = joint;
    if (force) message.force = true;
    return this.send(message);
  }

  connect() {
    return this.send({ type: 'connect' });
  }

  disconnect() {
    return this.send({ type: 'disconnect' });
  }

  powerCycle() {
    return this.send({ type: 'power-cycle' });
  }
}
