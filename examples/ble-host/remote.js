// Walk the robot, then stand it, with ble-host as the BLE host on zy-sim's HCI
// port (H4 over TCP, 127.0.0.1:7450 unless zy-sim was told otherwise).
//
//   node remote.js [[ADDRESS:]PORT] [WALK_SECONDS]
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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const socket = net.connect(Number(port), address);
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const manager = await new Promise((resolve, reject) =>
    BleManager.create(new H4Transport(socket), {}, (err, m) => (err ? reject(err) : resolve(m))));

  const report = await new Promise((resolve) => {
    const scanner = manager.startScan({ scanFilters: [new BleManager.ServiceUUIDScanFilter(ROBOT_SERVICE)] });
    scanner.on('report', (r) => {
      if (r.parsedDataItems.localName !== 'Zy') return;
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
  process.exit(1);
});
