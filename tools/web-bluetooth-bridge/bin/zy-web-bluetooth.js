#!/usr/bin/env node
// Starts Chromium with its Web Bluetooth talking to the robot on zy-sim's
// virtual board, through the bridge, and opens URL in it.
//
//   zy-web-bluetooth.js [--hci [HOST:]PORT] [--chromium PATH] [--chromium-arg ARG]...
//                       [--headless] [--pick] [URL]
//
// --hci: zy-sim's HCI port (default 127.0.0.1:7450, as zy-sim's banner says).
// --pick: answer every Web Bluetooth chooser with the first device from
// zy-sim (without it, the user picks in Chromium's chooser). Each page is
// watched: once none holds the robot's GATT server, its link ends.
// --chromium-arg: one more switch for Chromium (--remote-debugging-port=9222,
// say, for other tools to drive it too).
// Runs until Chromium is closed or the program is interrupted.
'use strict';

const { parseArgs } = require('node:util');
const { chromium } = require('playwright-core');
const { Bridge } = require('../lib/bridge.js');

async function main() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      hci: { type: 'string', default: '127.0.0.1:7450' },
      chromium: { type: 'string', default: process.env.ZY_CHROMIUM ?? '/usr/bin/chromium' },
      'chromium-arg': { type: 'string', multiple: true, default: [] },
      headless: { type: 'boolean', default: false },
      pick: { type: 'boolean', default: false },
    },
  });
  const log = (message) => console.error(`zy-web-bluetooth: ${message}`);
  // Chromium keeps Web Bluetooth behind a feature switch on Linux.
  const browser = await chromium.launch({
    executablePath: values.chromium,
    headless: values.headless,
    args: ['--enable-features=WebBluetooth', ...values['chromium-arg']],
  });
  let bridge;
  const stop = async () => {
    await bridge?.stop();
    await browser.close().catch(() => {});
  };
  process.once('SIGINT', () => stop().then(() => process.exit(0)));
  process.once('SIGTERM', () => stop().then(() => process.exit(0)));
  try {
    bridge = await Bridge.start({ cdp: await browser.newBrowserCDPSession(), hci: values.hci, log });
  } catch (error) {
    await browser.close();
    throw error;
  }
  const context = await browser.newContext({ viewport: null });
  // Every page is watched, so that one letting go of the robot ends its link;
  // the first before it loads the app.
  const watched = new Map(); // page -> its watch set up
  const watch = (page) => {
    if (!watched.has(page)) {
      const session = context.newCDPSession(page);
      watched.set(
        page,
        session.then((s) => (values.pick ? bridge.answerChooser(s) : bridge.watchPage(s))),
      );
    }
    return watched.get(page);
  };
  context.on('page', watch);
  const page = await context.newPage();
  await watch(page);
  if (positionals[0]) await page.goto(positionals[0]);
  log(`Chromium's Web Bluetooth reaches zy-sim at ${values.hci}; close Chromium or press Ctrl-C to stop`);
  await new Promise((resolve) => browser.once('disconnected', resolve));
  await bridge.stop();
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`zy-web-bluetooth: ${error.message}`);
    process.exit(1);
  },
);
