// Writes 8 through the first of the robot control service's characteristic
// objects, as noble's discovery hands them out, instead of by handle, and
// prints which object hears that the write is done.
'use strict';

const noble = require('@stoprocent/noble');

async function main() {
  await noble.waitForPoweredOnAsync(20000);
  const found = new Promise((resolve) => noble.on('discover', (p) => {
    if (p.advertisement.localName === 'Zy') resolve(p);
  }));
  await noble.startScanningAsync(['3cfd'], false);
  const robot = await found;
  await noble.stopScanningAsync();
  await robot.connectAsync();
  const { characteristics } = await robot.discoverSomeServicesAndCharacteristicsAsync(['3cfd'], []);
  console.log(characteristics.map((c) => c.uuid).join(' '));
  const done = new Promise((resolve) => characteristics.forEach((c, i) => c.on('write', () => resolve(i))));
  characteristics[0].write(Buffer.from([8]), false);
  console.log(`written: object ${await done} heard it`);
  await robot.disconnectAsync();
}

main().then(() => process.exit(0), (error) => {
  console.error(error.message);
  process.exit(1);
});
