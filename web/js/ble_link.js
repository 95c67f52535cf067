// A real robot over Web Bluetooth. The robot control service 0x3CFD holds three
// write-only characteristics that share the UUID 0xA6E3 and differ by handle:
// command, angle, joint, in that order; the standard Battery service gives a
// level to read (the robot does not notify it).
import { COMMAND } from './robot.js';
import { RobotModel } from './robot_model.js';

const ROBOT_SERVICE = 0x3cfd;
const ROBOT_CHARACTERISTIC = 0xa6e3;
const BATTERY_POLL_MS = 1000;

export const bluetoothAvailable = () => typeof navigator !== 'undefined' && Boolean(navigator.bluetooth);

export class BleLink {
  constructor(handlers) {
    this.handlers = handlers; // {state, error, status}
    this.device = null;
    this.characteristics = null;
    this.battery = null;
    this.batteryLevel = null;
    this.link = 'not connected';
    this.model = new RobotModel();
    this.queue = Promise.resolve(); // one GATT operation at a time
    this.poll = null;
    this.leaving = false;
    this.onDisconnected = () => this.lost();
  }

  async choose() {
    const device = await navigator.bluetooth.requestDevice({
      filters: [{ name: 'Zy' }],
      optionalServices: [ROBOT_SERVICE, 'battery_service'],
    });
    this.device?.removeEventListener('gattserverdisconnected', this.onDisconnected);
    this.device = device;
    device.addEventListener('gattserverdisconnected', this.onDisconnected);
    await this.reconnect();
  }

  async reconnect() {
    if (!this.device) throw new Error('no robot chosen yet');
    const before = this.link;
    this.setLink('connecting');
    try {
      await this.open();
    } catch (error) {
      this.setLink(before === 'connecting' ? 'not connected' : before);
      throw error;
    }
  }

  async open() {
    const server = await this.device.gatt.connect();
    const service = await server.getPrimaryService(ROBOT_SERVICE);
    const found = await service.getCharacteristics(ROBOT_CHARACTERISTIC);
    if (found.length < 3) throw new Error(`the robot control service has ${found.length} of its 3 characteristics`);
    const [command, angle, joint] = found;
    this.characteristics = { command, angle, joint };
    this.battery = null;
    try {
      const batteryService = await server.getPrimaryService('battery_service');
      this.battery = await batteryService.getCharacteristic('battery_level');
    } catch (error) {
      // A robot without the Battery service still drives.
      this.battery = null;
      this.handlers.error(`no battery level from the robot: ${error.message}`);
    }
    this.model = new RobotModel();
    this.setLink('connected');
    this.startPolling();
  }

  disconnect() {
    this.leaving = true;
    this.device?.gatt.disconnect();
  }

  // The page turns to another source.
  close() {
    this.stopPolling();
    if (this.device?.gatt.connected) this.disconnect();
  }

  // The link went down: by the page's own disconnect, or lost (out of reach,
  // switched off). The robot stands on every disconnection.
  lost() {
    this.stopPolling();
    this.characteristics = null;
    this.battery = null;
    this.model.disconnected();
    this.setLink(this.leaving ? 'disconnected' : 'lost');
    this.leaving = false;
  }

  setLink(link) {
    this.link = link;
    this.publish();
  }

  startPolling() {
    this.stopPolling();
    // A failing read is told once, until a read succeeds again; one cut short
    // by the link going down is the link's news, not the battery's.
    let failing = false;
    const read = () => {
      if (!this.battery) return;
      this.enqueue(async () => {
        const value = await this.battery.readValue();
        this.batteryLevel = value.getUint8(0);
        failing = false;
        this.publish();
      }).catch((error) => {
        if (failing || !this.characteristics) return;
        failing = true;
        this.handlers.error(`battery level read failed: ${error.message}`);
      });
    };
    read();
    this.poll = setInterval(read, BATTERY_POLL_MS);
  }

  stopPolling() {
    clearInterval(this.poll);
    this.poll = null;
  }

  // The caller hears how its operation went; the queue goes on after a failed one.
  enqueue(operation) {
    const next = this.queue.then(operation);
    this.queue = next.catch(() => {});
    return next;
  }

  // The angle and joint bytes go out before the command that reads them: both
  // for the joint set (3), the joint for the joint roll (7), whose period it sets.
  async command({ code, angle, joint }) {
    if (!this.characteristics) {
      this.handlers.error('no robot connected');
      return false;
    }
    const { command, angle: angleCharacteristic, joint: jointCharacteristic } = this.characteristics;
    const writesAngle = code === COMMAND.setJoint;
    const writesJoint = code === COMMAND.setJoint || code === COMMAND.jointRoll;
    try {
      await this.enqueue(async () => {
        if (writesAngle) await angleCharacteristic.writeValueWithResponse(Uint8Array.of(angle));
        if (writesJoint) await jointCharacteristic.writeValueWithResponse(Uint8Array.of(joint));
        await command.writeValueWithResponse(Uint8Array.of(code));
      });
    } catch (error) {
      this.handlers.error(`write failed: ${error.message}`);
      return false;
    }
    this.model.apply(code, writesAngle ? angle : this.model.angle, writesJoint ? joint : this.model.joint);
    this.publish();
    return true;
  }

  publish() {
    const m = this.model;
    this.handlers.state({
      type: 'state',
      source: 'ble',
      command: m.command,
      angle: m.angle,
      joint: m.joint,
      servo: m.servo,
      limp: m.limp,
      battery: this.batteryLevel,
      link: this.link,
      central: this.link === 'connected' ? 'connected' : 'disconnected',
    });
  }
}
