// Walk the robot, then stand it, with noble as the BLE host on a UART HCI
// controller: zy-sim's pseudo-terminal (zy-sim --hci pty:LINK) or a real
// controller on a serial port. BLUETOOTH_HCI_SOCKET_UART_PORT names the port.
//
//   node remote.js [WALK_SECONDS]
'use strict';

const noble = require('@stoprocent/noble');

// The robot's command characteristic, written by handle: its two neighbours in
// the robot control service share its UUID 0xA6E3.
const COMMAND_HANDLE = 23;
const WALK = 8;
const STAND = 2;
const walkSeconds = Number(process.argv[2] ?? 3);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function findRobot() {
  return new Promise((resolve) => {
    noble.on('discover', (peripheral) => {
      if (peripheral.advertisement.localName === 'Zy') resolve(peripheral);
    });
  });
}

async function main() {
  await noble.waitForPoweredOnAsync(20000);
  const found = findRobot();
  await noble.startScanningAsync(['3cfd'], false);
  const robot = await found;
  await noble.stopScanningAsync();
  console.log(`found Zy at ${robot.address}`);

  await robot.connectAsync();
  await robot.writeHandleAsync(COMMAND_HANDLE, Buffer.from([WALK]), false);
  console.log(`walking for ${walkSeconds} s`);
  await sleep(walkSeconds * 1000);
  await robot.writeHandleAsync(COMMAND_HANDLE, Buffer.from([STAND]), false);
  console.log('standing');
  await robot.disconnectAsync();
  noble.stop();
}

main().then(() => process.exit(0), (error) => {
  console.error(`remote: ${error.message}`);
  process.exit(1);
});
