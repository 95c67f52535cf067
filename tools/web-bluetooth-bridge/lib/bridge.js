// Chromium's Web Bluetooth against the robot on zy-sim's virtual board.
//
// The bridge is a BLE host (ble-host) on zy-sim's HCI port and, on the other
// side, the driver of Chromium's Bluetooth emulation (the DevTools protocol's
// BluetoothEmulation domain on the browser target). What Chromium's emulated
// adapter sees comes from the virtual board:
// - a device the scan finds advertising is one the system knows in Chromium,
//   with its advertised name and services, from then on and again after each
//   time its link ends;
// - Chromium's connection and service discovery are a connection and a full
//   GATT discovery of the robot, its services, characteristics and descriptors
//   put into the emulated peripheral in handle order;
// - each read, write, subscription and descriptor operation a page makes is the
//   same operation on the robot, answered with the robot's value or ATT error;
// - the robot's link going down (reset, out of reach) or zy-sim going away is a
//   GATT disconnection in Chromium;
// - a page letting go of the robot (device.gatt.disconnect(), or the page gone)
//   ends the robot's link once no watched page holds it. Chromium tells the
//   emulation nothing of this, so the bridge watches from inside each page it is
//   given (watchPage).
// The emulation cannot deliver notifications: a subscription is written to the
// robot's client configuration, but values the robot sends are not passed on.
'use strict';

const net = require('node:net');
const { BleManager } = require('ble-host');
const { H4Transport } = require('../../../examples/ble-host/h4-transport');

const HCI_SUCCESS = 0x00;
const HCI_CONNECTION_FAILED = 0x3e; // Connection Failed to be Established
const ATT_UNLIKELY_ERROR = 0x0e;
const CONNECT_TIMEOUT_MS = 10000;
const HCI_RETRY_MS = 1000;
const PAGE_BINDING = '__zyWebBluetoothBridge';

// Runs in each watched page before its own scripts: tells the bridge when the
// page holds a device's GATT server and when it lets go.
const PAGE_WATCH = `(() => {
  const tell = globalThis.${PAGE_BINDING};
  const server = globalThis.BluetoothRemoteGATTServer?.prototype;
  if (!tell || !server || server.${PAGE_BINDING}) return;
  const say = (event, device) => tell(JSON.stringify({ event, device }));
  const { connect, disconnect } = server;
  Object.defineProperty(server, '${PAGE_BINDING}', { value: true });
  server.connect = function () {
    return connect.call(this).then((connected) => {
      say('connected', this.device.id);
      return connected;
    });
  };
  server.disconnect = function () {
    const held = this.connected;
    disconnect.call(this);
    if (held) say('disconnected', this.device.id);
  };
  addEventListener('pagehide', () => say('gone'));
})();`;

const DESCRIPTOR_OPERATIONS = ['read', 'write'];
// The operations Chromium waits on that a characteristic's properties allow
// (a write without response it does not wait on).
const characteristicOperations = ({ read, write, notify, indicate }) => [
  ...(read ? ['read'] : []),
  ...(write ? ['write'] : []),
  ...(notify || indicate ? ['subscribe-to-notifications', 'unsubscribe-from-notifications'] : []),
];

const lowerUuid = (uuid) => uuid.toLowerCase();
const base64 = (buffer) => Buffer.from(buffer).toString('base64');
const callback = (start) => new Promise((resolve) => start(resolve));

const manufacturerData = (data) =>
  (data.manufacturerSpecificData ?? []).map((m) => ({ key: m.companyIdentifierCode, data: base64(m.data) }));

// "HOST:PORT" or "PORT" (on 127.0.0.1), as zy-sim's banner prints the HCI port.
function parseHci(where) {
  const text = String(where);
  const colon = text.lastIndexOf(':');
  const host = colon < 0 ? '127.0.0.1' : text.slice(0, colon).replace(/^\[|\]$/g, '');
  const port = Number(colon < 0 ? text : text.slice(colon + 1));
  if (!Number.isInteger(port) || port <= 0 || port > 65535) throw new Error(`--hci ${text}: no [HOST:]PORT`);
  return { host, port };
}

// One robot (or any peripheral zy-sim shows) as the emulation sees it.
class Peripheral {
  constructor(address, addressType) {
    this.address = address;
    this.addressType = addressType;
    this.connection = null;
    this.serviceIds = []; // what the emulated peripheral holds now
    this.characteristics = new Map(); // emulation id -> ble-host characteristic
    this.descriptors = new Map(); // emulation id -> ble-host descriptor
    this.known = false; // whether Chromium knows the device as advertised
    this.unanswered = new Map(); // Chromium's operations waiting on the robot: cut short -> attribute id
    this.holders = new Set(); // the watched pages' GATT servers on the device
  }
}

class Bridge {
  // cdp: a session on Chromium's browser target: send(method, params) and
  // on(event, handler), as playwright-core's CDPSession has them.
  // hci: where zy-sim's HCI port is, "[HOST:]PORT".
  constructor({ cdp, hci = '127.0.0.1:7450', log = () => {} }) {
    this.cdp = cdp;
    this.hci = parseHci(hci);
    this.log = log;
    this.peripherals = new Map(); // address -> Peripheral
    this.stopped = false;
    this.socket = null;
    this.manager = null;
    this.scanner = null;
    this.retry = null;
    this.answered = new Set(); // chooser prompts
    this.pages = 0; // watched pages, for their holds
    this.watched = new Set(); // their CDP sessions
    this.expectAttach();
  }

  // A promise the next attach to zy-sim keeps.
  expectAttach() {
    this.attached = new Promise((resolve) => {
      this.onAttached = resolve;
    });
  }

  static async start(options) {
    const bridge = new Bridge(options);
    await bridge.start();
    return bridge;
  }

  // Resolves once Chromium has a powered adapter and the bridge a host on
  // zy-sim's HCI port; rejects when nothing answers there.
  async start() {
    await this.cdp.send('BluetoothEmulation.enable', { state: 'powered-on', leSupported: true });
    this.cdp.on('BluetoothEmulation.gattOperationReceived', (event) => this.onGattOperation(event));
    this.cdp.on('BluetoothEmulation.characteristicOperationReceived', (event) => this.onCharacteristicOperation(event));
    this.cdp.on('BluetoothEmulation.descriptorOperationReceived', (event) => this.onDescriptorOperation(event));
    await this.attach();
  }

  async stop() {
    this.stopped = true;
    clearTimeout(this.retry);
    this.scanner?.stopScan();
    for (const peripheral of this.peripherals.values()) await this.release(peripheral);
    this.socket?.destroy();
    await this.cdp.send('BluetoothEmulation.disable').catch(() => {}); // the browser may be gone
  }

  // A host on zy-sim's HCI port, scanning.
  async attach() {
    const { host, port } = this.hci;
    const socket = net.connect(port, host);
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', (error) =>
        reject(
          new Error(`nothing answers at ${host}:${port} (${error.code}): is zy-sim running with its HCI port there?`),
        ),
      );
    });
    socket.on('error', () => {}); // the close that follows says it
    const manager = await new Promise((resolve, reject) =>
      BleManager.create(new H4Transport(socket), {}, (err, m) =>
        err ? reject(new Error(`BLE host on ${host}:${port}: ${err}`)) : resolve(m),
      ),
    );
    manager.on('error', () => {}); // the transport closing: the socket's close says it
    this.socket = socket;
    this.manager = manager;
    socket.once('close', () => this.hciLost(socket));
    this.log(`attached to zy-sim's HCI port ${host}:${port}`);
    this.onAttached();
    this.scan();
  }

  // zy-sim went away: every link with it is lost. The bridge attaches again
  // when zy-sim is back on the same port.
  hciLost(socket) {
    if (socket !== this.socket) return;
    this.socket = null;
    this.manager = null;
    this.scanner = null;
    this.expectAttach();
    for (const peripheral of this.peripherals.values()) {
      if (peripheral.connection) this.linkDown(peripheral, peripheral.connection);
    }
    if (this.stopped) return;
    this.log(`zy-sim's HCI port closed; trying it again every ${HCI_RETRY_MS / 1000} s`);
    const again = () => {
      if (this.stopped) return;
      this.attach().catch(() => {
        this.retry = setTimeout(again, HCI_RETRY_MS);
      });
    };
    this.retry = setTimeout(again, HCI_RETRY_MS);
  }

  scan() {
    if (this.scanner || !this.manager) return;
    this.scanner = this.manager.startScan({ activeScan: true });
    this.scanner.on('report', (report) => this.advertise(report));
  }

  stopScan() {
    this.scanner?.stopScan();
    this.scanner = null;
  }

  // Chromium's emulation takes a device's name only as the device is made one
  // the system knows: an advertisement it hears while a chooser scans leaves
  // the device nameless, and a page's name filter then never lists it. So
  // advertisements are not passed on; the device is made known instead, as
  // the scan finds it advertising, and the chooser lists it from then on.
  advertise(report) {
    if (!report.connectable) return; // Web Bluetooth connects, or sees nothing
    let peripheral = this.peripherals.get(report.address);
    const data = report.parsedDataItems;
    if (!peripheral) {
      peripheral = new Peripheral(report.address, report.addressType);
      this.peripherals.set(report.address, peripheral);
      this.log(`found ${data.localName ?? 'a device'} at ${report.address}`);
    }
    if (peripheral.known || peripheral.connection) return;
    peripheral.known = true;
    this.cdp
      .send('BluetoothEmulation.simulatePreconnectedPeripheral', {
        address: report.address,
        name: data.localName ?? '',
        manufacturerData: manufacturerData(data),
        knownServiceUuids: (data.serviceUuids ?? []).map(lowerUuid),
      })
      .catch((error) => this.log(`${report.address} not made in Chromium: ${error.message}`));
  }

  async onGattOperation({ address, type }) {
    const peripheral = this.peripherals.get(address);
    const respond = ({ code }) =>
      this.cdp.send('BluetoothEmulation.simulateGATTOperationResponse', { address, type, code }).catch(() => {});
    if (type === 'discovery') {
      await this.answer(peripheral, address, respond, HCI_CONNECTION_FAILED, async () => ({
        code: await this.discover(peripheral),
      }));
      return;
    }
    let code = HCI_CONNECTION_FAILED;
    try {
      if (peripheral && type === 'connection') code = await this.connect(peripheral);
    } catch (error) {
      this.log(`${type} of ${address} failed: ${error.message}`);
    }
    await respond({ code });
  }

  async connect(peripheral) {
    // Chromium asks only for a device it holds no link to: a link the bridge
    // still has is one Chromium has let go.
    await this.release(peripheral);
    // While zy-sim is away, as for a robot out of reach: wait a while for it.
    if (!this.manager)
      await Promise.race([this.attached, new Promise((resolve) => setTimeout(resolve, CONNECT_TIMEOUT_MS))]);
    if (!this.manager) return HCI_CONNECTION_FAILED;
    this.stopScan();
    const connection = await new Promise((resolve) => {
      const pending = this.manager.connect(peripheral.addressType, peripheral.address, {}, resolve);
      setTimeout(() => pending.cancel(() => resolve(null)), CONNECT_TIMEOUT_MS);
    });
    if (!connection) {
      this.log(`${peripheral.address} did not answer within ${CONNECT_TIMEOUT_MS / 1000} s (not advertising?)`);
      this.scan();
      return HCI_CONNECTION_FAILED;
    }
    peripheral.connection = connection;
    connection.once('disconnect', (reason) => this.linkDown(peripheral, connection, reason));
    this.log(`connected to ${peripheral.address}`);
    return HCI_SUCCESS;
  }

  // The robot's link went down: Chromium hears of it, unless the bridge let it go.
  linkDown(peripheral, connection, reason) {
    if (peripheral.connection !== connection) return;
    peripheral.connection = null;
    if (!connection.released) {
      this.log(`link to ${peripheral.address} lost${reason === undefined ? '' : ` (reason 0x${reason.toString(16)})`}`);
      this.disconnectInChromium(peripheral);
    }
    this.scan();
  }

  // Tells Chromium the device's link is down. The emulation then drops the
  // device's services, and with them any operation of a page still waiting
  // for its answer: that page's Web Bluetooth never answers again (no loss
  // event, no later call returns). So every operation is answered first: any
  // Chromium may have asked of an attribute that has not reached the bridge
  // yet (an answer with nothing asked changes nothing), then those asked of
  // the bridge. A page answered goes on to its next operation, which must
  // find the link already down in Chromium: the watched pages are held still
  // (frozen) until Chromium has taken the answers and the disconnection, sent
  // together, those asked of the bridge last.
  async disconnectInChromium(peripheral) {
    const characteristics = [...peripheral.characteristics];
    const descriptors = [...peripheral.descriptors.keys()];
    peripheral.serviceIds = [];
    peripheral.characteristics.clear();
    peripheral.descriptors.clear();
    peripheral.holders.clear();
    const pages = [...this.watched];
    const lifecycle = (state) =>
      Promise.all(
        pages.map((session) =>
          session.send('Page.setWebLifecycleState', { state }).catch(() => this.watched.delete(session)),
        ),
      );
    await lifecycle('frozen');
    const asked = new Set([...peripheral.unanswered.values()]);
    const failed = (method, id, type) =>
      this.cdp.send(method, { ...id, type, code: ATT_UNLIKELY_ERROR }).catch(() => {});
    for (const [characteristicId, { properties }] of characteristics) {
      if (asked.has(characteristicId)) continue;
      for (const type of characteristicOperations(properties)) {
        failed('BluetoothEmulation.simulateCharacteristicOperationResponse', { characteristicId }, type);
      }
    }
    for (const descriptorId of descriptors) {
      if (asked.has(descriptorId)) continue;
      for (const type of DESCRIPTOR_OPERATIONS)
        failed('BluetoothEmulation.simulateDescriptorOperationResponse', { descriptorId }, type);
    }
    for (const cutShort of [...peripheral.unanswered.keys()]) cutShort();
    await this.cdp
      .send('BluetoothEmulation.simulateGATTDisconnection', { address: peripheral.address })
      .catch(() => {});
    peripheral.known = false; // the disconnection makes it unknown: the scan makes it known again
    await lifecycle('active');
  }

  // No watched page holds the device any more: its link ends, as Chromium's
  // own would once no page holds it. Chromium hears first, so that a page
  // connecting again asks for a new link.
  async letGo(peripheral) {
    if (!peripheral.connection || peripheral.holders.size > 0) return;
    this.log(`the pages let go of ${peripheral.address}: ending its link`);
    await this.disconnectInChromium(peripheral);
    await this.release(peripheral);
  }

  async release(peripheral) {
    const { connection } = peripheral;
    if (!connection) return;
    connection.released = true;
    if (connection.disconnected || !this.socket) {
      this.linkDown(peripheral, connection);
      return;
    }
    await new Promise((resolve) => {
      connection.once('disconnect', resolve);
      connection.disconnect();
    });
  }

  // The robot's whole attribute table, as Chromium's peripheral.
  async discover(peripheral) {
    const { connection } = peripheral;
    if (!connection || connection.disconnected) return HCI_CONNECTION_FAILED;
    for (const serviceId of peripheral.serviceIds) {
      await this.cdp.send('BluetoothEmulation.removeService', { serviceId }).catch(() => {});
    }
    peripheral.serviceIds = [];
    peripheral.characteristics.clear();
    peripheral.descriptors.clear();
    const { address } = peripheral;
    const services = await callback((done) => connection.gatt.discoverAllPrimaryServices(done));
    for (const service of services) {
      const { serviceId } = await this.cdp.send('BluetoothEmulation.addService', {
        address,
        serviceUuid: lowerUuid(service.uuid),
      });
      peripheral.serviceIds.push(serviceId);
      const characteristics = await callback((done) => service.discoverCharacteristics(done));
      for (const characteristic of characteristics) {
        const { characteristicId } = await this.cdp.send('BluetoothEmulation.addCharacteristic', {
          serviceId,
          characteristicUuid: lowerUuid(characteristic.uuid),
          properties: characteristic.properties,
        });
        peripheral.characteristics.set(characteristicId, characteristic);
        const descriptors = await callback((done) => characteristic.discoverDescriptors(done));
        for (const descriptor of descriptors) {
          const { descriptorId } = await this.cdp.send('BluetoothEmulation.addDescriptor', {
            characteristicId,
            descriptorUuid: lowerUuid(descriptor.uuid),
          });
          peripheral.descriptors.set(descriptorId, descriptor);
        }
      }
    }
    this.log(
      `${address}: ${services.length} services, ${peripheral.characteristics.size} characteristics, ${peripheral.descriptors.size} descriptors`,
    );
    return HCI_SUCCESS;
  }

  // Watches one page (a CDP session on it) for the GATT servers it holds and
  // lets go of, from the page's next document on and in the one it shows.
  async watchPage(pageSession) {
    const page = ++this.pages;
    this.watched.add(pageSession);
    pageSession.on('Runtime.bindingCalled', ({ name, payload }) => {
      if (name === PAGE_BINDING) this.onPageHold(page, JSON.parse(payload));
    });
    await pageSession.send('Runtime.addBinding', { name: PAGE_BINDING });
    await pageSession.send('Page.addScriptToEvaluateOnNewDocument', { source: PAGE_WATCH, runImmediately: true });
  }

  // A page's device id is its own (Chromium gives each origin its ids): a
  // hold is on the device the bridge has a link to; zy-sim shows one robot.
  onPageHold(page, { event, device }) {
    const linked = [...this.peripherals.values()].filter((p) => p.connection);
    const hold = `${page} ${device}`;
    if (event === 'connected') {
      if (linked.length === 1) linked[0].holders.add(hold);
      return;
    }
    for (const peripheral of linked) {
      for (const held of [...peripheral.holders]) {
        if (held === hold || (event === 'gone' && held.startsWith(`${page} `))) peripheral.holders.delete(held);
      }
      this.letGo(peripheral);
    }
  }

  // Watches one page (watchPage) and answers its Web Bluetooth chooser as a
  // user would: the first device listed that comes from zy-sim. The chooser
  // lists only what passes the page's filters; it shows no names here.
  async answerChooser(pageSession) {
    await this.watchPage(pageSession);
    pageSession.on('DeviceAccess.deviceRequestPrompted', (event) => {
      const device = event.devices.find((d) => this.peripherals.has(d.id));
      // The prompt comes again as devices are found, and to every session on
      // the page: Chromium stops on a prompt answered twice.
      if (!device || this.answered.has(event.id)) return;
      this.answered.add(event.id);
      pageSession.send('DeviceAccess.selectPrompt', { id: event.id, deviceId: device.id }).catch(() => {});
    });
    await pageSession.send('DeviceAccess.enable');
  }

  // The emulation's id of a characteristic or descriptor: its peripheral and the ble-host object.
  find(kind, id) {
    for (const peripheral of this.peripherals.values()) {
      const found = peripheral[kind].get(id);
      if (found) return { peripheral, found };
    }
    return {};
  }

  async onCharacteristicOperation({ characteristicId, type, data, writeType }) {
    const { peripheral, found: characteristic } = this.find('characteristics', characteristicId);
    const respond = ({ code, value }) => {
      const response = { characteristicId, type, code };
      if (value !== undefined && code === 0) response.data = base64(value);
      return this.cdp.send('BluetoothEmulation.simulateCharacteristicOperationResponse', response).catch(() => {});
    };
    await this.answer(peripheral, characteristicId, respond, ATT_UNLIKELY_ERROR, () => {
      const bytes = data === undefined ? undefined : Buffer.from(data, 'base64');
      const { notify, indicate } = characteristic.properties;
      switch (type) {
        case 'read':
          return callback((done) => characteristic.read((err, v) => done({ code: err, value: v })));
        case 'write':
          if (
            writeType === 'write-without-response' ||
            (writeType === 'write-default-deprecated' && !characteristic.properties.write)
          ) {
            return callback((done) => characteristic.writeWithoutResponse(bytes, () => done({ code: 0 })));
          }
          return callback((done) => characteristic.write(bytes, (err) => done({ code: err })));
        case 'subscribe-to-notifications':
          return callback((done) =>
            characteristic.writeCCCD(notify, indicate && !notify, (err) => done({ code: err })),
          );
        case 'unsubscribe-from-notifications':
          return callback((done) => characteristic.writeCCCD(false, false, (err) => done({ code: err })));
        default:
          throw new Error(`characteristic operation ${type}`);
      }
    });
  }

  async onDescriptorOperation({ descriptorId, type, data }) {
    const { peripheral, found: descriptor } = this.find('descriptors', descriptorId);
    const respond = ({ code, value }) => {
      const response = { descriptorId, type, code };
      if (value !== undefined && code === 0) response.data = base64(value);
      return this.cdp.send('BluetoothEmulation.simulateDescriptorOperationResponse', response).catch(() => {});
    };
    await this.answer(peripheral, descriptorId, respond, ATT_UNLIKELY_ERROR, () => {
      if (type === 'read') return callback((done) => descriptor.read((err, v) => done({ code: err, value: v })));
      if (type === 'write')
        return callback((done) => descriptor.write(Buffer.from(data ?? '', 'base64'), (err) => done({ code: err })));
      throw new Error(`descriptor operation ${type}`);
    });
  }

  // Answers one operation Chromium asked for of an attribute (id), exactly
  // once (respond({code, value})): with the robot's answer, or with failure when the device has no
  // live link or its link goes down first (ble-host then never calls back).
  async answer(peripheral, id, respond, failure, operation) {
    if (!peripheral?.connection || peripheral.connection.disconnected) return respond({ code: failure });
    let answered = false;
    const once = (result) => {
      if (answered) return undefined;
      answered = true;
      peripheral.unanswered.delete(cutShort);
      return respond(result);
    };
    const cutShort = () => once({ code: failure });
    peripheral.unanswered.set(cutShort, id);
    try {
      return await once(await operation());
    } catch (error) {
      this.log(`operation on ${peripheral.address} failed: ${error.message}`);
      return once({ code: failure });
    }
  }
}

module.exports = { Bridge, parseHci };
