// A robot for Chromium's own Web Bluetooth stack, through its Bluetooth
// emulation (the DevTools protocol's BluetoothEmulation domain on the browser
// target, DeviceAccess on the page for the chooser): the robot control service
// with its three write-only 0xA6E3 characteristics in handle order, and the
// Battery service with a level that counts as the robot's does (or a read that
// fails). Every write the page makes is recorded.
'use strict';

const uuid = (short) => `0000${short.toString(16).padStart(4, '0')}-0000-1000-8000-00805f9b34fb`;
const ADDRESS = '00:A0:50:12:34:56';
const ROLES = ['command', 'angle', 'joint'];

class EmulatedRobot {
  // battery: whether the robot has the Battery service.
  static async attach(browser, page, { battery = true } = {}) {
    const robot = new EmulatedRobot(battery);
    robot.bt = await browser.newBrowserCDPSession();
    robot.pageSession = await page.context().newCDPSession(page);
    await robot.setUp();
    return robot;
  }

  constructor(battery) {
    this.battery = battery;
    this.writes = []; // {role, bytes}
    this.reads = []; // battery levels served
    this.level = 0;
    this.refuseReads = false; // the battery level read answered with an error
    this.roles = new Map(); // characteristic id -> role
    this.prompts = new Set();
  }

  async setUp() {
    const { bt, pageSession } = this;
    await bt.send('BluetoothEmulation.enable', { state: 'powered-on', leSupported: true });
    await bt.send('BluetoothEmulation.simulatePreconnectedPeripheral', {
      address: ADDRESS, name: 'Zy', manufacturerData: [],
      knownServiceUuids: this.battery ? [uuid(0x180f), uuid(0x3cfd)] : [uuid(0x3cfd)],
    });
    await this.addServices();
    await this.listen();
  }

  async addServices() {
    const { bt } = this;
    if (this.battery) {
      const battery = await bt.send('BluetoothEmulation.addService', { address: ADDRESS, serviceUuid: uuid(0x180f) });
      this.levelId = (await bt.send('BluetoothEmulation.addCharacteristic', {
        serviceId: battery.serviceId, characteristicUuid: uuid(0x2a19), properties: { read: true },
      })).characteristicId;
    }
    const control = await bt.send('BluetoothEmulation.addService', { address: ADDRESS, serviceUuid: uuid(0x3cfd) });
    for (const role of ROLES) {
      const { characteristicId } = await bt.send('BluetoothEmulation.addCharacteristic', {
        serviceId: control.serviceId, characteristicUuid: uuid(0xa6e3), properties: { write: true },
      });
      this.roles.set(characteristicId, role);
    }
  }

  listen() {
    const { bt, pageSession } = this;

    bt.on('BluetoothEmulation.gattOperationReceived', (event) => {
      bt.send('BluetoothEmulation.simulateGATTOperationResponse', { address: event.address, type: event.type, code: 0 }).catch(() => {});
    });
    bt.on('BluetoothEmulation.characteristicOperationReceived', (event) => {
      const response = { characteristicId: event.characteristicId, type: event.type, code: 0 };
      if (event.type === 'read' && event.characteristicId === this.levelId && this.refuseReads) {
        response.code = 0x0e; // unlikely error
      } else if (event.type === 'read' && event.characteristicId === this.levelId) {
        this.level = this.level >= 100 ? 0 : this.level + 1;
        this.reads.push(this.level);
        response.data = Buffer.from([this.level]).toString('base64');
      } else if (event.type === 'write' && this.roles.has(event.characteristicId)) {
        this.writes.push({ role: this.roles.get(event.characteristicId), bytes: [...Buffer.from(event.data, 'base64')], how: event.writeType });
      } else {
        response.code = 0x02; // not permitted
      }
      bt.send('BluetoothEmulation.simulateCharacteristicOperationResponse', response).catch(() => {});
    });

    // The chooser: pick the robot once the scan has found it.
    pageSession.on('DeviceAccess.deviceRequestPrompted', (event) => {
      const found = event.devices.find((d) => d.id === ADDRESS);
      if (!found || this.prompts.has(event.id)) return;
      this.prompts.add(event.id);
      pageSession.send('DeviceAccess.selectPrompt', { id: event.id, deviceId: found.id }).catch(() => {});
    });
    return pageSession.send('DeviceAccess.enable');
  }

  takeWrites() {
    const writes = this.writes;
    this.writes = [];
    return writes;
  }
}

module.exports = { EmulatedRobot };
