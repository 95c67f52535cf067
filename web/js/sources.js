// The two sources of the robot the page shows and drives: zy-sim's WebSocket,
// whose hello tells the page the robot's commands, channels, ranges, geometry
// and body, and a real robot over Web Bluetooth, which tells nothing (the page
// assumes the firmware's own, robot.js). The log keeps every change of the
// links: the page's to zy-sim, the robot's radio, the page's central.
import { BleLink } from './ble_link.js';
import { $ } from './dom.js';
import { readBody, readGeometry } from './kinematics.js';
import { log, markStale, status } from './panel.js';
import { CHANNELS, COMMANDS, RANGES } from './robot.js';
import { SimLink } from './sim_link.js';

// The robot as a hello describes it (zy-sim's), or as the firmware has it
// (null: a real robot, which tells nothing): its commands, channels, ranges,
// geometry and body.
export function describeRobot(hello) {
  return {
    commands: hello?.commands?.length ? hello.commands : COMMANDS,
    channels: hello?.channels?.length ? hello.channels : CHANNELS,
    ranges: { ...RANGES, ...hello?.ranges },
    geometry: readGeometry(hello?.geometry),
    body: readBody(hello?.body),
  };
}

export const commandNameIn = (commands, code) =>
  commands.find((c) => c.code === code)?.name ?? `${code} (no such command)`;

const requestName = (request) => (typeof request === 'string' ? request : JSON.stringify(request));
const seconds = (timeUs) => `${(timeUs / 1e6).toFixed(3)} s`;

export class Sources {
  // changed(): the robot's commands, channels, ranges or geometry changed;
  // show(state): a state frame to show.
  constructor({ changed, show }) {
    this.changed = changed;
    this.show = show;
    this.link = null;
    this.hello = null;
    this.lastState = null;
    this.assumeFirmware();
    // A power cycle starts the pass count again; virtual time runs on.
    this.lastPass = null;
    this.lastCommand = null;
  }

  assumeFirmware() {
    Object.assign(this, describeRobot(null));
  }

  get isSim() {
    return this.link instanceof SimLink;
  }

  commandName(code) {
    return commandNameIn(this.commands, code);
  }

  applyHello(hello) {
    this.hello = hello;
    Object.assign(this, describeRobot(hello));
    this.changed();
    const program = hello.program ?? 'zy-sim';
    $('version').textContent = program;
    $('version').title = `page protocol ${hello.version ?? '?'}`;
    log(`${program}: ${this.commands.length} commands, ${this.channels.length} channels`);
  }

  // Each change of the robot's radio link and of the page's central goes in the log.
  logLinks(state) {
    const before = this.lastState;
    const at = state.time_us === undefined ? '' : `${seconds(state.time_us)}: `;
    if (state.link !== undefined && state.link !== before?.link) log(`${at}robot ${state.link}`);
    if (state.central !== undefined && state.central !== before?.central) log(`${at}page's central ${state.central}`);
  }

  onSimState(state) {
    if (this.lastPass !== null && state.pass < this.lastPass) {
      log(`the board restarted (power cycle): ${this.commandName(state.command)}`);
    }
    if (state.command !== this.lastCommand) {
      log(`${seconds(state.time_us)}: ${state.command_name ?? this.commandName(state.command)}`);
    }
    if (Boolean(state.pace?.paused) !== Boolean(this.lastState?.pace?.paused)) {
      log(`${seconds(state.time_us)}: ${state.pace?.paused ? 'paused' : 'running'}`);
    }
    this.logLinks(state);
    this.lastPass = state.pass;
    this.lastCommand = state.command;
    this.lastState = state;
    this.show(state);
  }

  // The page shows the last it knows of the robot, marked as no longer current.
  goneStale(why) {
    log(why);
    status(why, true);
    markStale(true);
  }

  useSim() {
    this.link?.close?.();
    this.lastState = null;
    const link = new SimLink({
      hello: (hello) => {
        if (this.link !== link) return;
        markStale(false);
        this.applyHello(hello);
      },
      state: (state) => this.link === link && this.onSimState(state),
      result: (r) => {
        if (this.link !== link) return;
        if (r.ok) {
          status(`zy-sim: ${typeof r.request === 'string' ? r.request : 'request'} done`);
          return;
        }
        const text = `zy-sim refused ${requestName(r.request)}: ${r.error ?? 'no reason given'}`;
        log(text);
        status(text, true);
      },
      error: (e) => {
        if (this.link !== link) return;
        const text = typeof e === 'string' ? e : e.message;
        log(`zy-sim: ${text}`);
        status(text, true);
      },
      opened: () => this.link === link && log('page link to zy-sim open'),
      closed: () =>
        this.link === link &&
        this.goneStale(
          'zy-sim closed the page link (stopped?): what shows is its last state; "virtual robot" connects again',
        ),
      status: (text, bad) => this.link === link && status(text, bad),
    });
    this.link = link;
    document.body.dataset.source = 'sim';
    markStale(false);
    link.open();
  }

  useBluetooth() {
    this.link?.close?.();
    this.lastState = null;
    this.assumeFirmware();
    this.changed();
    const link = new BleLink({
      state: (state) => {
        if (this.link !== link) return; // a link the page has turned from
        $('ble-reconnect').hidden = state.link !== 'lost' && state.link !== 'disconnected';
        this.logLinks(state);
        this.lastState = state;
        markStale(state.link === 'lost');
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
    markStale(false);
    status('choose the robot: it advertises as "Zy"');
  }

  // zy-sim's page central connects first when it is not connected: a command
  // from the page needs it. Resolves true when it is connected.
  async ensureCentral() {
    if (!this.isSim || this.lastState?.central === 'connected') return true;
    log("connecting the page's central first");
    const answer = await this.link.connect();
    return answer.ok;
  }

  // A command from the remote, through the central that sends it.
  async command(command) {
    if (!(await this.ensureCentral())) return false;
    const answer = await this.link.command(command);
    return answer === true || Boolean(answer?.ok);
  }

  // The buttons that choose a source and act on its link and on zy-sim's run.
  wire() {
    const run = (action, what) =>
      Promise.resolve()
        .then(action)
        .catch((error) => {
          log(`${what}: ${error.message}`);
          status(`${what}: ${error.message}`, true);
        });
    const sim = (action) => () => this.isSim && action(this.link);
    $('source-sim').addEventListener('click', () => this.useSim());
    $('source-ble').addEventListener('click', () => this.useBluetooth());
    $('sim-connect').addEventListener(
      'click',
      sim((link) => link.connect()),
    );
    $('sim-disconnect').addEventListener(
      'click',
      sim((link) => link.disconnect()),
    );
    $('sim-power-cycle').addEventListener(
      'click',
      sim((link) => link.powerCycle()),
    );
    $('sim-pause').addEventListener(
      'click',
      sim((link) => (this.lastState?.pace?.paused ? link.resume() : link.pause())),
    );
    $('sim-step').addEventListener(
      'click',
      sim((link) => link.step()),
    );
    $('sim-speed').addEventListener(
      'change',
      sim((link) => link.setSpeed(Number($('sim-speed').value))),
    );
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
