// The page: one view and one remote, fed either by zy-sim's WebSocket or by a
// real robot over Web Bluetooth.
import { bluetoothAvailable } from './ble_link.js';
import { $ } from './dom.js';
import { inWindow, ticksToDegrees } from './kinematics.js';
import { log, showState, status } from './panel.js';
import { PulsePlots } from './plots.js';
import { PulseDiagram } from './pulses.js';
import { Remote } from './remote.js';
import { COMMAND, FRAME_US, JOINTS, SLEWING_COMMANDS, TICK_US } from './robot.js';
import { Sources } from './sources.js';

const HISTORY = 2000;
// The command that puts three.js where the page's import map finds it.
const VENDOR_COMMAND = 'web/vendor.sh (scripts/run.sh does it as it builds zy-sim)';

// The 3D view needs three.js, which the build copies into web/vendor/: without
// it the page says so and shows the rest.
async function loadView(container) {
  try {
    const { RobotView } = await import('./view3d.js');
    return new RobotView(container);
  } catch (error) {
    const three = await fetch(import.meta.resolve('three'), { method: 'HEAD' }).catch(() => null);
    const text = three?.ok ? `the 3D view failed: ${error.message}` : `three.js is missing: run ${VENDOR_COMMAND}`;
    $('view-missing').textContent = text;
    $('view-missing').hidden = false;
    log(text);
    status(text, true);
    return null;
  }
}

// What the page shows, for anyone who wants to check it against the board.
window.zyView = { lastState: null, hello: null, feet: null, history: [], view: null };

const view = await loadView($('view'));
window.zyView.view = view;
const pulses = new PulseDiagram($('pulses'), $('pulse-axis'));
const plots = new PulsePlots($('plots'));
let lastDegrees = null;

const sources = new Sources({ changed: robotChanged, show });
const remote = new Remote(sources);

function robotChanged() {
  window.zyView.hello = sources.hello;
  view?.setGeometry(sources.geometry);
  view?.setBody(sources.body);
  pulses.setChannels(sources.channels);
  plots.setChannels(sources.channels);
  plots.clear();
  remote.build();
}

const degreesOf = (ticks) => ticks.map((leg) => ticksToDegrees(leg, sources.geometry));

// The targets a leg's servos slew to, drawn as its ghost: only while a motion
// sequence slews them (the other commands set the positions directly and
// leave the last sequence's targets behind) and within the window the slew
// step follows.
function slewTargets(state) {
  if (!state.target || !SLEWING_COMMANDS.includes(state.command)) return null;
  return (state.target_deg ?? degreesOf(state.target)).map((d, leg) => (state.target[leg].every(inWindow) ? d : null));
}

// The pulse widths the pins show. zy-sim's 0 is a zero-width pulse (relax
// raises and lowers each pin at one moment), except in a run's first frame,
// before any pulse has ended.
function pinPulses(state, limp) {
  if (state.pulse_us) {
    return state.time_us >= FRAME_US ? state.pulse_us : state.pulse_us.map((us) => (us > 0 ? us : null));
  }
  if (!state.servo || limp) return null;
  return sources.channels.map(({ leg, joint }) => state.servo[leg][JOINTS.indexOf(joint)] * TICK_US);
}

// A point of three's scene (y up) in the floor's frame (x, y on the floor, z up).
const floorPoint = (v) => [v.x, -v.z, v.y];

function show(state) {
  // With a body on a floor the legs are drawn as the physics holds them.
  const legDegrees = state.legs_deg ?? state.servo_deg ?? (state.servo ? degreesOf(state.servo) : null);
  const targets = slewTargets(state);
  const posed = Boolean(legDegrees);
  if (posed) lastDegrees = legDegrees;
  const limp = state.limp ?? state.command === COMMAND.relax;
  const drawn =
    view && lastDegrees
      ? view.show({ degrees: lastDegrees, targets, limp, body: state.body, contacts: state.contacts })
      : null;
  remote.follow(state);

  const pulseUs = pinPulses(state, limp);
  pulses.show(pulseUs);
  const timeUs = state.time_us ?? Math.round(performance.now() * 1000);
  if (pulseUs) plots.push(timeUs, pulseUs);

  showState(state, { commandName: sources.commandName(state.command), limp, posed });

  const zy = window.zyView;
  zy.lastState = state;
  zy.feet = drawn?.map((points) => points[3]) ?? null;
  if (view) {
    zy.body = { position: view.robot.position.toArray(), rotation: view.robot.rotation.toArray().slice(0, 3) };
    zy.bodyOnFloor = floorPoint(view.robot.position);
    zy.feetOnFloor = view.feetInWorld.map(floorPoint);
    zy.contacts = view.contacts.map((ring) => ring.visible);
    zy.ghosts = view.ghosts.map((ghost) => ghost.links[0].visible);
  }
  zy.joints = drawn;
  zy.history.push({
    time_us: state.time_us,
    pass: state.pass,
    command: state.command,
    servo: state.servo,
    target: state.target,
    led: state.led,
    body: state.body,
    contacts: state.contacts,
    bodyOnFloor: zy.bodyOnFloor,
    feetOnFloor: zy.feetOnFloor,
    ghosts: zy.ghosts,
    feet: zy.feet,
    pulse_us: pulseUs,
  });
  if (zy.history.length > HISTORY) zy.history.shift();
}

function drawLoop() {
  plots.draw();
  requestAnimationFrame(drawLoop);
}
requestAnimationFrame(drawLoop);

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
