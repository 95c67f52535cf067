// What the page draws of one state of the robot, live or replayed: the 3D view,
// the pulse diagram, the plots' samples and the state panel, and the page's
// own account of what it shows (window.zyView), for anyone who checks it
// against the board.
import { $ } from './dom.js';
import { inWindow, ticksToDegrees } from './kinematics.js';
import { log, showState, status } from './panel.js';
import { PulsePlots } from './plots.js';
import { PulseDiagram } from './pulses.js';
import { COMMAND, FRAME_US, JOINTS, SLEWING_COMMANDS, TICK_US } from './robot.js';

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

// A point of three's scene (y up) in the floor's frame (x, y on the floor, z up).
const floorPoint = (v) => [v.x, -v.z, v.y];

export class RobotDisplay {
  // The page's view, pulse diagram and plots, in the elements index.html names.
  static async create() {
    window.zyView = { lastState: null, hello: null, feet: null, history: [], view: null };
    const view = await loadView($('view'));
    window.zyView.view = view;
    return new RobotDisplay(view);
  }

  constructor(view) {
    this.view = view;
    this.pulses = new PulseDiagram($('pulses'), $('pulse-axis'));
    this.plots = new PulsePlots($('plots'));
    this.lastDegrees = null;
    this.robot = null;
  }

  // robot: what the robot's source tells of it ({hello, geometry, body, channels, commandName}).
  setRobot(robot) {
    this.robot = robot;
    window.zyView.hello = robot.hello;
    this.view?.setGeometry(robot.geometry);
    this.view?.setBody(robot.body);
    this.pulses.setChannels(robot.channels);
    this.plots.setChannels(robot.channels);
    this.plots.clear();
  }

  degreesOf(ticks) {
    return ticks.map((leg) => ticksToDegrees(leg, this.robot.geometry));
  }

  // The targets a leg's servos slew to, drawn as its ghost: only while a motion
  // sequence slews them (the other commands set the positions directly and
  // leave the last sequence's targets behind) and within the window the slew
  // step follows.
  slewTargets(state) {
    if (!state.target || !SLEWING_COMMANDS.includes(state.command)) return null;
    return (state.target_deg ?? this.degreesOf(state.target)).map((d, leg) =>
      state.target[leg].every(inWindow) ? d : null,
    );
  }

  // The pulse widths the pins show. zy-sim's 0 is a zero-width pulse (relax
  // raises and lowers each pin at one moment), except in a run's first frame,
  // before any pulse has ended.
  pinPulses(state, limp) {
    if (state.pulse_us) {
      return state.time_us >= FRAME_US ? state.pulse_us : state.pulse_us.map((us) => (us > 0 ? us : null));
    }
    if (!state.servo || limp) return null;
    return this.robot.channels.map(({ leg, joint }) => state.servo[leg][JOINTS.indexOf(joint)] * TICK_US);
  }

  // Draws the state; its pulses join the plots unless `plotted` is false (a
  // replay fills the plots with the span before the moment it shows).
  show(state, { plotted = true } = {}) {
    const view = this.view;
    // With a body on a floor the legs are drawn as the physics holds them.
    const legDegrees = state.legs_deg ?? state.servo_deg ?? (state.servo ? this.degreesOf(state.servo) : null);
    const targets = this.slewTargets(state);
    const posed = Boolean(legDegrees);
    if (posed) this.lastDegrees = legDegrees;
    const limp = state.limp ?? state.command === COMMAND.relax;
    const drawn =
      view && this.lastDegrees
        ? view.show({ degrees: this.lastDegrees, targets, limp, body: state.body, contacts: state.contacts })
        : null;

    const pulseUs = this.pinPulses(state, limp);
    this.pulses.show(pulseUs);
    const timeUs = state.time_us ?? Math.round(performance.now() * 1000);
    if (pulseUs && plotted) this.plots.push(timeUs, pulseUs);

    showState(state, { commandName: this.robot.commandName(state.command), limp, posed });
    this.record(state, drawn, pulseUs);
    return pulseUs;
  }

  record(state, drawn, pulseUs) {
    const zy = window.zyView;
    const view = this.view;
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

  // The plots redraw with the screen.
  drawLoop() {
    const draw = () => {
      this.plots.draw();
      requestAnimationFrame(draw);
    };
    requestAnimationFrame(draw);
  }
}
