// Walk the robot, then stand it, with noble as the BLE host on a UART HCI
// controller: zy-sim's pseudo-terminal (zy-sim --hci pty:LINK) or a real
// controller on a serial port. BLUETOOTH_HCI_SOCKET_UART_PORT names the port.
//
//   node remote.js [WALK_SECONDS]
//
// Exits 0 when the robot walked and stood, 2 when no robot was found within
// ZY_SCAN_SECONDS (default 20: the slow advertising phase sends every 10.24 s
// at most), 1 on any other failure (no controller on the port among them).
'use strict';

const noble = require('@stoprocent/noble');

// The robot's command characteristic, written by handle: its two neighbours in
// the robot control service share its UUID 0xA6E3.
const COMMAND_HANDLE = 23;
const WALK = 8;
const STAND = 2;
const walkSeconds = Number(process.argv[2] ?? 3);
const scanSeconds = Number(process.env.ZY_SCAN_SECONDS ?? 20);
const NOT_FOUND = 2;
const POWER_ON_MS = 10000;

class NotFound extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function findRobot() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new NotFound(`no robot named Zy found within ${scanSeconds} s (a connected robot does not advertise)`)),
      scanSeconds * 1000);
    noble.on('discover', (peripheral) => {
      if (peripheral.advertisement.localName !== 'Zy') return;
      clearTimeout(timer);
      resolve(peripheral);
    });
  });
}

async function main() {
  const port = process.env.BLUETOOTH_HCI_SOCKET_UART_PORT;
  try {
    await noble.waitForPoweredOnAsync(POWER_ON_MS);
  } catch (error) {
    throw new Error(`no HCI controller ready on ${port ?? 'the default port'} within ${POWER_ON_MS / 1000} s `
      + `(${error.message}): is zy-sim running with --hci pty:LINK?`);
  }
  console.log('scanning for Zy...');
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
  process.exit(error instanceof NotFound ? NOT_FOUND : 1);
});
