// The page: one view and one remote, fed either by zy-sim's WebSocket or by a
// real robot over Web Bluetooth.
import { BleLink, bluetoothAvailable } from './ble_link.js';
import { inWindow, readGeometry, ticksToDegrees } from './kinematics.js';
import { PulsePlots } from './plots.js';
import { PulseDiagram } from './pulses.js';
import { SimLink } from './sim_link.js';
import { RobotView } from './view3d.js';

// What the page assumes until a hello says otherwise (a real robot sends none).
const DEFAULT_COMMANDS = [
  'idle',
  'relax',
  'stand',
  'set joint',
  'fold',
  'sway (demo 1)',
  'leg lifts (demo 2)',
  'joint roll (demo 3)',
  'walk (demo 4)',
  'walk the other way (demo 5)',
  'demo 6 (holds still)',
  'demo 7 (holds still)',
].map((name, code) => ({ code, name }));
const DEFAULT_CHANNELS = [
  ['L3T', 'L3C', 'L3F'],
  ['L1F', 'L1C', 'L1T'],
  ['L4T', 'L4C', 'L4F'],
  ['L2T', 'L2C', 'L2F'],
].flatMap((pins, leg) => pins.map((pin, j) => ({ leg, joint: ['coxa', 'femur', 'tibia'][j], pin })));
const DEFAULT_RANGES = { angle: [20, 40], joint: [0, 2] };
const SHORTCUTS = { i: 0, r: 1, s: 2, j: 3, f: 4, w: 8, x: 9 };
const HISTORY = 2000;

const $ = (id) => document.getElementById(id);

const page = {
  commands: DEFAULT_COMMANDS,
  channels: DEFAULT_CHANNELS,
  ranges: DEFAULT_RANGES,
  geometry: readGeometry(),
  link: null,
  pending: null,
  lastDegrees: null,
};

const view = new RobotView($('view'));
const pulses = new PulseDiagram($('pulses'));
const plots = new PulsePlots($('plots'));
pulses.setChannels(page.channels);
plots.setChannels(page.channels);

// What the page shows, for anyone who wants to check it against the board.
window.zyView = { lastState: null, hello: null, feet: null, history: [], view };

function log(text) {
  const line = document.createElement('li');
  line.textContent = text;
  $('log').prepend(line);
  while ($('log').children.length > 40) $('log').lastChild.remove();
}

function status(text, bad = false) {
  $('status').textContent = text;
  $('status').classList.toggle('bad', bad);
}

const commandName = (code) => page.commands.find((c) => c.code === code)?.name ?? `${code} (no such command)`;

/* ---- the remote ---- */

function buildRemote() {
  const box = $('commands');
  box.replaceChildren();
  const keyOf = Object.fromEntries(Object.entries(SHORTCUTS).map(([k, code]) => [code, k]));
  for (const { code, name } of page.commands) {
    const button = document.createElement('button');
    button.dataset.code = String(code);
    button.textContent = keyOf[code] ? `${name} [${keyOf[code]}]` : name;
    button.title = `command ${code}`;
    button.addEventListener('click', () => requestCommand(code));
    box.append(button);
  }
  const [amin, amax] = page.ranges.angle;
  const [jmin, jmax] = page.ranges.joint;
  $('angle').min = String(amin);
  $('angle').max = String(amax);
  $('joint').min = String(jmin);
  $('joint').max = String(jmax);
  $('angle-range').textContent = `${amin}–${amax} ticks (${(amin * 0.05).toFixed(2)}–${(amax * 0.05).toFixed(2)} ms)`;
  $('joint-range').textContent = `${jmin}–${jmax} (coxa, femur, tibia); the joint roll takes 0–255 as its period`;
}

// The bytes each command reads besides its code: the joint set takes the
// angle and the joint column, the joint roll takes the joint byte as its period
// (joint × 2500 passes). Other commands leave both as the robot holds them.
const ARGUMENTS = { 3: ['angle', 'joint'], 7: ['joint'] };

const isByte = (v) => Number.isInteger(v) && v >= 0 && v <= 255;
const within = (v, [min, max]) => Number.isInteger(v) && v >= min && v <= max;

// Returns the warnings for values the robot would ignore, and whether a value
// outside the board's ranges goes out on purpose (force): a joint byte above 2
// is an ordinary period for the joint roll.
function check(code, angle, joint) {
  const problems = [];
  const { angle: angles, joint: joints } = page.ranges;
  if (code === 3 && !within(angle, angles)) {
    problems.push(`angle ${angle} is outside ${angles[0]}–${angles[1]}: the robot ignores it and leaves the joints where they are`);
  }
  if (code === 3 && !within(joint, joints)) {
    problems.push(`joint ${joint} is outside ${joints[0]}–${joints[1]}: it names no joint, and the robot sets none`);
  }
  if (code === 7 && !isByte(joint)) problems.push(`joint ${joint} is no byte (0–255): it cannot be sent`);
  return { problems, force: code === 7 && isByte(joint) && !within(joint, joints) };
}

function requestCommand(code) {
  const uses = ARGUMENTS[code] ?? [];
  const command = { code };
  if (uses.includes('angle')) command.angle = Number($('angle').value);
  if (uses.includes('joint')) command.joint = Number($('joint').value);
  const { problems, force } = check(code, command.angle, command.joint);
  if (problems.length) {
    page.pending = code === 7 ? null : command;
    $('warning-text').textContent = `${commandName(code)}: ${problems.join('; ')}.`;
    $('send-anyway').hidden = !page.pending;
    $('warning').hidden = false;
    return;
  }
  send(force ? { ...command, force } : command);
}

function send(command) {
  $('warning').hidden = true;
  page.pending = null;
  if (!page.link) {
    status('no robot: choose the virtual or a real one first', true);
    return;
  }
  const uses = ARGUMENTS[command.code] ?? [];
  const values = uses.map((name) => `${name} ${command[name]}`).join(', ');
  log(`sent ${commandName(command.code)}${values ? `, ${values}` : ''}${command.force ? ' (forced)' : ''}`);
  page.link.command(command);
}

$('send-anyway').addEventListener('click', () => page.pending && send({ ...page.pending, force: true }));
$('cancel').addEventListener('click', () => {
  $('warning').hidden = true;
  page.pending = null;
});

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.target.closest?.('input, textarea, select')) return;
  const code = SHORTCUTS[event.key.toLowerCase()];
  if (code === undefined || !page.commands.some((c) => c.code === code)) return;
  event.preventDefault();
  requestCommand(code);
});

/* ---- showing a state ---- */

const degreesOf = (ticks) => ticks.map((leg) => ticksToDegrees(leg, page.geometry));

function show(state) {
  const servoDegrees = state.servo_deg ?? (state.servo ? degreesOf(state.servo) : null);
  // The ghost of a leg appears only where the servos follow its targets.
  const targets = state.target
    ? (state.target_deg ?? degreesOf(state.target)).map((d, leg) => (state.target[leg].every(inWindow) ? d : null))
    : null;
  const known = Boolean(servoDegrees);
  if (known) page.lastDegrees = servoDegrees;
  const limp = state.limp ?? state.command === 1;
  const drawn = page.lastDegrees
    ? view.show({ degrees: page.lastDegrees, targets, limp, body: state.body, contacts: state.contacts })
    : null;

  const pulseUs =
    state.pulse_us ??
    (state.servo && !limp
      ? page.channels.map(({ leg, joint }) => state.servo[leg][['coxa', 'femur', 'tibia'].indexOf(joint)] * 50)
      : null);
  pulses.show(pulseUs);
  const timeUs = state.time_us ?? Math.round(performance.now() * 1000);
  if (pulseUs) plots.push(timeUs, pulseUs);

  $('command').textContent = state.command_name ?? commandName(state.command);
  $('angle-now').textContent = state.angle ?? '—';
  $('joint-now').textContent = state.joint ?? '—';
  $('link').textContent = state.link ?? '—';
  $('central').textContent = state.central ?? '—';
  $('led').textContent = state.led === undefined ? '—' : state.led ? 'high' : 'low (connected, nothing written yet)';
  $('led-lamp').className = state.led === undefined ? 'lamp' : state.led ? 'lamp on' : 'lamp off';
  $('battery').textContent = state.battery ?? '—';
  $('battery-bar').value = state.battery ?? 0;
  $('time').textContent = state.time_us === undefined ? '—' : `${(state.time_us / 1e6).toFixed(3)} s (pass ${state.pass})`;
  $('speed').textContent = state.speed === undefined ? '—' : `${Number(state.speed).toPrecision(3)}× real time`;
  $('pose-note').hidden = known;

  const root = $('robot');
  root.dataset.command = String(state.command);
  root.dataset.timeUs = state.time_us === undefined ? '' : String(state.time_us);
  root.dataset.limp = String(limp);

  const zy = window.zyView;
  zy.lastState = state;
  zy.feet = drawn?.map((points) => points[3]) ?? null;
  zy.body = { position: view.robot.position.toArray(), rotation: view.robot.rotation.toArray().slice(0, 3) };
  zy.contacts = view.contacts.map((ring) => ring.visible);
  zy.joints = drawn;
  zy.history.push({ time_us: state.time_us, pass: state.pass, command: state.command, servo: state.servo, target: state.target, led: state.led, feet: zy.feet, pulse_us: pulseUs });
  if (zy.history.length > HISTORY) zy.history.shift();
}

function drawLoop() {
  plots.draw();
  requestAnimationFrame(drawLoop);
}
requestAnimationFrame(drawLoop);

/* ---- the two sources ---- */

function applyHello(hello) {
  window.zyView.hello = hello;
  page.commands = hello.commands?.length ? hello.commands : DEFAULT_COMMANDS;
  page.channels = hello.channels?.length ? hello.channels : DEFAULT_CHANNELS;
  page.ranges = { ...DEFAULT_RANGES, ...hello.ranges };
  page.geometry = readGeometry(hello.geometry);
  view.setGeometry(page.geometry);
  pulses.setChannels(page.channels);
  plots.setChannels(page.channels);
  plots.clear();
  buildRemote();
  $('version').textContent = hello.version ? `zy-sim ${hello.version}` : 'zy-sim';
  log(`zy-sim ${hello.version ?? ''}: ${page.commands.length} commands, ${page.channels.length} channels`);
}

let lastTime = null;
let lastCommand = null;
function onSimState(state) {
  if (lastTime !== null && state.time_us < lastTime) log(`the board restarted (power cycle): ${commandName(state.command)}`);
  if (state.command !== lastCommand) log(`${(state.time_us / 1e6).toFixed(3)} s: ${state.command_name ?? commandName(state.command)}`);
  lastTime = state.time_us;
  lastCommand = state.command;
  show(state);
}

function useSim() {
  page.link?.close?.();
  const link = new SimLink({
    hello: (hello) => page.link === link && applyHello(hello),
    state: (state) => page.link === link && onSimState(state),
    result: (r) => {
      if (r.ok) {
        status(`zy-sim: ${typeof r.request === 'string' ? r.request : 'request'} done`);
        return;
      }
      const text = `zy-sim refused ${typeof r.request === 'string' ? r.request : JSON.stringify(r.request)}: ${r.error ?? 'no reason given'}`;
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
  page.link = link;
  document.body.dataset.source = 'sim';
  link.open();
}

function useBluetooth() {
  page.link?.close?.();
  page.commands = DEFAULT_COMMANDS;
  page.channels = DEFAULT_CHANNELS;
  page.ranges = DEFAULT_RANGES;
  page.geometry = readGeometry();
  view.setGeometry(page.geometry);
  pulses.setChannels(page.channels);
  plots.setChannels(page.channels);
  plots.clear();
  buildRemote();
  const link = new BleLink({
    state: (state) => {
      if (page.link !== link) return; // a link the page has turned from
      $('ble-reconnect').hidden = state.link !== 'lost' && state.link !== 'disconnected';
      if (state.link === 'lost') status('link lost: the robot went out of reach or was switched off; it stands on disconnection', true);
      if (state.link === 'disconnected') status('disconnected: the robot stands and advertises again');
      show(state);
    },
    error: (text) => {
      log(text);
      status(text, true);
    },
    status,
  });
  page.link = link;
  document.body.dataset.source = 'ble';
  status('choose the robot: it advertises as "Zy"');
}

const run = (action, what) =>
  Promise.resolve()
    .then(action)
    .catch((error) => {
      log(`${what}: ${error.message}`);
      status(`${what}: ${error.message}`, true);
    });

$('source-sim').addEventListener('click', useSim);
$('source-ble').addEventListener('click', useBluetooth);
$('sim-connect').addEventListener('click', () => page.link?.connect());
$('sim-disconnect').addEventListener('click', () => page.link?.disconnect());
$('sim-power-cycle').addEventListener('click', () => page.link?.powerCycle());
$('ble-choose').addEventListener('click', () =>
  run(async () => {
    await page.link.choose();
    status(`connected to ${page.link.device.name ?? 'the robot'}`);
  }, 'Bluetooth'),
);
$('ble-disconnect').addEventListener('click', () => page.link?.disconnect());
$('ble-reconnect').addEventListener('click', () =>
  run(async () => {
    await page.link.reconnect();
    status('reconnected');
  }, 'reconnect'),
);

if (bluetoothAvailable()) {
  $('ble-missing').hidden = true;
} else {
  $('source-ble').disabled = true;
  $('ble-missing').hidden = false;
}

buildRemote();
if (new URLSearchParams(window.location.search).get('source') === 'ble' && bluetoothAvailable()) useBluetooth();
else useSim();
