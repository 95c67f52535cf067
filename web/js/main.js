// The page: one view and one remote, fed either by zy-sim's WebSocket or by a
// real robot over Web Bluetooth.
import { bluetoothAvailable } from './ble_link.js';
import { RobotDisplay } from './display.js';
import { $ } from './dom.js';
import { Remote } from './remote.js';
import { Sources } from './sources.js';

const display = await RobotDisplay.create();

const sources = new Sources({ changed: robotChanged, show });
const remote = new Remote(sources);

function robotChanged() {
  display.setRobot({
    hello: sources.hello,
    geometry: sources.geometry,
    body: sources.body,
    channels: sources.channels,
    commandName: (code) => sources.commandName(code),
  });
  remote.build();
}

function show(state) {
  display.show(state);
  remote.follow(state);
}

display.drawLoop();

sources.wire();
if (bluetoothAvailable()) {
  $('ble-missing').hidden = true;
} else {
  $('source-ble').disabled = true;
  $('ble-missing').hidden = false;
}

robotChanged();
if (new URLSearchParams(window.location.search).get('source') === 'ble' && bluetoothAvailable()) {
  sources.useBluetooth();
} else sources.useSim();
