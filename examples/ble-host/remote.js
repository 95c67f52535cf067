// Walk the robot, then stand it, with ble-host as the BLE host on zy-sim's HCI
// port (H4 over TCP, 127.0.0.1:7450 unless zy-sim was told otherwise).
//
//   node remote.js [[ADDRESS:]PORT] [WALK_SECONDS]
//
// Exits 0 when the robot walked and stood, 2 when no robot was found within
// ZY_SCAN_SECONDS (default 20: the slow advertising phase sends every 10.24 s
// at most), 1 on any other failure.
'use strict';

const net = require('node:net');
const { BleManager } = require('ble-host');
const { H4Transport } = require('./h4-transport');

// The robot's command characteristic, picked by its value handle: its two
// neighbours in the robot control service share its UUID 0xA6E3.
const COMMAND_HANDLE = 23;
const WALK = 8;
const STAND = 2;
const ROBOT_SERVICE = '00003CFD-0000-1000-8000-00805F9B34FB';

const [address, port] = (process.argv[2] ?? '7450').includes(':')
  ? process.argv[2].split(':') : ['127.0.0.1', process.argv[2] ?? '7450'];
const walkSeconds = Number(process.argv[3] ?? 3);
const scanSeconds = Number(process.env.ZY_SCAN_SECONDS ?? 20);
const NOT_FOUND = 2;

class NotFound extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const socket = net.connect(Number(port), address);
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', (error) =>
    reject(new Error(`nothing answers at ${address}:${port} (${error.code}): is zy-sim running?`))));
  const manager = await new Promise((resolve, reject) =>
    BleManager.create(new H4Transport(socket), {}, (err, m) => (err ? reject(err) : resolve(m))));

  console.log('scanning for Zy...');
  const report = await new Promise((resolve, reject) => {
    const scanner = manager.startScan({ scanFilters: [new BleManager.ServiceUUIDScanFilter(ROBOT_SERVICE)] });
    const timer = setTimeout(() => {
      scanner.stopScan();
      reject(new NotFound(`no robot named Zy found within ${scanSeconds} s (a connected robot does not advertise)`));
    }, scanSeconds * 1000);
    scanner.on('report', (r) => {
      if (r.parsedDataItems.localName !== 'Zy') return;
      clearTimeout(timer);
      scanner.stopScan();
      resolve(r);
    });
  });
  console.log(`found Zy at ${report.address}`);

  const conn = await new Promise((resolve) => manager.connect(report.addressType, report.address, {}, resolve));
  const [service] = await new Promise((resolve) => conn.gatt.discoverServicesByUuid(ROBOT_SERVICE, 1, resolve));
  const characteristics = await new Promise((resolve) => service.discoverCharacteristics(resolve));
  const command = characteristics.find((c) => c.valueHandle === COMMAND_HANDLE);
  const write = (code) => new Promise((resolve, reject) =>
    command.write(Buffer.from([code]), (err) => (err ? reject(new Error(`ATT error ${err}`)) : resolve())));

  await write(WALK);
  console.log(`walking for ${walkSeconds} s`);
  await sleep(walkSeconds * 1000);
  await write(STAND);
  console.log('standing');
  await new Promise((resolve) => { conn.on('disconnect', resolve); conn.disconnect(); });
  socket.end();
}

main().then(() => process.exit(0), (error) => {
  console.error(`remote: ${error.message}`);
  process.exit(error instanceof NotFound ? NOT_FOUND : 1);
});
