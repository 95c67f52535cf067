// HCI over a TCP socket with H4 framing, as ble-host takes a transport: write()
// gets one whole packet, and each 'data' event carries one whole packet.
'use strict';

const { EventEmitter } = require('node:events');

const EVENT = 0x04;
const ACL = 0x02;

class H4Transport extends EventEmitter {
  constructor(socket) {
    super();
    this.socket = socket;
    this.pending = Buffer.alloc(0);
    socket.on('data', (chunk) => this.feed(chunk));
    socket.on('close', () => this.emit('close'));
  }

  write(packet) { this.socket.write(packet); }

  // A TCP stream cuts packets anywhere: hand them on whole, by their length fields.
  feed(chunk) {
    this.pending = Buffer.concat([this.pending, chunk]);
    for (;;) {
      const p = this.pending;
      if (p.length === 0) return;
      let total;
      if (p[0] === EVENT) total = p.length >= 3 ? 3 + p[2] : Infinity;
      else if (p[0] === ACL) total = p.length >= 5 ? 5 + p.readUInt16LE(3) : Infinity;
      else throw new Error(`unexpected H4 packet type ${p[0]}`);
      if (p.length < total) return;
      this.pending = p.subarray(total);
      this.emit('data', Buffer.from(p.subarray(0, total)));
    }
  }
}

module.exports = { H4Transport };
