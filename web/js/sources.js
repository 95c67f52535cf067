// The two sources of the robot the page shows and drives: zy-sim's WebSocket,
// whose hello tells the page the robot's commands, channels, ranges and
// geometry, and a real robot over Web Bluetooth, which tells nothing (the page
// assumes the firmware's own, robot.js).
import { BleLink } from './ble_link.js';
import { $ } from './dom.js';
import { readGeometry } from './kinematics.js';
import { log, status } from './panel.js';
import { CHANNELS, COMMANDS, RANGES } from './robot.js';
import { SimLink } from './sim_link.js';

const requestName = (request) => (typeof request === 'string' ? request : JSON.stringify(request));

export class Sources {
  // changed(): the robot's commands, channels, ranges or geometry changed;
  // show(state): a state frame to show.
  constructor({ changed, show }) {
    this.changed = changed;
    this.show = show;
    this.link = null;
    this.hello = null;
    this.assumeFirmware();
    // A power cycle starts the pass count again; virtual time runs on.
    this.lastPass = null;
    this.lastCommand = null;
  }

  assumeFirmware() {
    this.commands = COMMANDS;
    this.channels = CHANNELS;
    this.ranges = RANGES;
    this.geometry = readGeometry();
  }

  commandName(code) {
    return this.commands.find((c) => c.code === code)?.name ?? `${code} (no such command)`;
  }

  applyHello(hello) {
    this.hello = hello;
    this.commands = hello.commands?.length ? hello.commands : COMMANDS;
    this.channels = hello.channels?.length ? hello.channels : CHANNELS;
    this.ranges = { ...RANGES, ...hello.ranges };
    this.geometry = readGeometry(hello.geometry);
    this.changed();
    $('version').textContent = hello.version ? `zy-sim ${hello.version}` : 'zy-sim';
    log(`zy-sim ${hello.version ?? ''}: ${this.commands.length} commands, ${this.channels.length} channels`);
  }

  onSimState(state) {
    if (this.lastPass !== null && state.pass < this.lastPass) {
      log(`the board restarted (power cycle): ${this.commandName(state.command)}`);
    }
    if (state.command !== this.lastCommand) {
      log(`${(state.time_us / 1e6).toFixed(3)} s: ${state.command_name ?? this.commandName(state.command)}`);
    }
    this.lastPass = state.pass;
    this.lastCommand = state.command;
    this.show(state);
  }

  useSim() {
    this.link?.close?.();
    const link = new SimLink({
      hello: (hello) => this.link === link && this.applyHello(hello),
      state: (state) => this.link === link && this.onSimState(state),
      result: (r) => {
        if (r.ok) {
          status(`zy-sim: ${typeof r.request === 'string' ? r.request : 'request'} done`);
          return;
        }
        const text = `zy-sim refused ${requestName(r.request)}: ${r.error ?? 'no reason given'}`;
        log(text);
        status(text, true);
      },
      error: (e) => {
        const text = typeof e === 'string' ? e : e.message;
        log(`zy-sim: ${text}`);
        status(text, true);
      },
      status,
    });
    this.link = link;
    document.body.dataset.source = 'sim';
    link.open();
  }

  useBluetooth() {
    this.link?.close?.();
    this.assumeFirmware();
    this.changed();
    const link = new BleLink({
      state: (state) => {
        if (this.link !== link) return; // a link the page has turned from
        $('ble-reconnect').hidden = state.link !== 'lost' && state.link !== 'disconnected';
        if (state.link === 'lost') {
          status('link lost: the robot went out of reach or was switched off; it stands on disconnection', true);
        }
        if (state.link === 'disconnected') status('disconnected: the robot stands and advertises again');
        this.show(state);
      },
      error: (text) => {
        log(text);
        status(text, true);
      },
      status,
    });
    this.link = link;
    document.body.dataset.source = 'ble';
    status('choose the robot: it advertises as "Zy"');
  }

  // The buttons that choose a source and act on its link.
  wire() {
    const run = (action, what) =>
      Promise.resolve()
        .then(action)
        .catch((error) => {
          log(`${what}: ${error.message}`);
          status(`${what}: ${error.message}`, true);
        });
    $('source-sim').addEventListener('click', () => this.useSim());
    $('source-ble').addEventListener('click', () => this.useBluetooth());
    $('sim-connect').addEventListener('click', () => this.link?.connect());
    $('sim-disconnect').addEventListener('click', () => this.link?.disconnect());
    $('sim-power-cycle').addEventListener('click', () => this.link?.powerCycle());
    $('ble-choose').addEventListener('click', () =>
      run(async () => {
        await this.link.choose();
        status(`connected to ${this.link.device.name ?? 'the robot'}`);
      }, 'Bluetooth'),
    );
    $('ble-disconnect').addEventListener('click', () => this.link?.disconnect());
    $('ble-reconnect').addEventListener('click', () =>
      run(async () => {
        await this.link.reconnect();
        status('reconnected');
      }, 'reconnect'),
    );
  }
}
