// The remote: a button per command the robot knows, the angle and joint they
// send, a warning before a value the robot would ignore goes out, and the
// keyboard shortcuts.
import { $ } from './dom.js';
import { log, status } from './panel.js';
import { COMMAND, JOINTS, TICK_US } from './robot.js';

const SHORTCUTS = {
  i: COMMAND.idle,
  r: COMMAND.relax,
  s: COMMAND.stand,
  j: COMMAND.setJoint,
  f: COMMAND.fold,
  w: COMMAND.walk,
  x: COMMAND.walkBack,
};
const KEY_OF = Object.fromEntries(Object.entries(SHORTCUTS).map(([key, code]) => [code, key]));

// The bytes each command reads besides its code: the joint set takes the
// angle and the joint column, the joint roll takes the joint byte as its period
// (joint × 2500 passes). Other commands leave both as the robot holds them.
const ARGUMENTS = { [COMMAND.setJoint]: ['angle', 'joint'], [COMMAND.jointRoll]: ['joint'] };

const isByte = (v) => Number.isInteger(v) && v >= 0 && v <= 255;
const within = (v, [min, max]) => Number.isInteger(v) && v >= min && v <= max;
const ms = (ticks) => ((ticks * TICK_US) / 1000).toFixed(2);

export class Remote {
  // robot: what the page knows of the robot it drives ({commands, ranges,
  // link, commandName, command}: sources.js).
  constructor(robot) {
    this.robot = robot;
    this.pending = null; // a command held back by the warning
    this.followed = {}; // the robot's angle and joint bytes last put in the boxes
    $('send-anyway').addEventListener('click', () => this.pending && this.send({ ...this.pending, force: true }));
    $('cancel').addEventListener('click', () => this.dismiss());
    document.addEventListener('keydown', (event) => this.onKey(event));
  }

  build() {
    const box = $('commands');
    box.replaceChildren();
    for (const { code, name } of this.robot.commands) {
      const button = document.createElement('button');
      button.dataset.code = String(code);
      button.textContent = KEY_OF[code] ? `${name} [${KEY_OF[code]}]` : name;
      button.title = `command ${code}`;
      button.className = 'drives';
      button.disabled = document.body.classList.contains('stale');
      button.addEventListener('click', () => this.request(code));
      box.append(button);
    }
    const [amin, amax] = this.robot.ranges.angle;
    const [jmin, jmax] = this.robot.ranges.joint;
    $('angle').min = String(amin);
    $('angle').max = String(amax);
    $('joint').min = String(jmin);
    $('joint').max = String(jmax);
    $('angle-range').textContent = `${amin}–${amax} ticks (${ms(amin)}–${ms(amax)} ms)`;
    $('joint-range').textContent = `${jmin}–${jmax} (${JOINTS.join(', ')}); the joint roll takes 0–255 as its period`;
  }

  // Returns the warnings for values the robot would ignore, and whether a value
  // outside the board's ranges goes out on purpose (force): a joint byte above 2
  // is an ordinary period for the joint roll.
  check(code, angle, joint) {
    const problems = [];
    const { angle: angles, joint: joints } = this.robot.ranges;
    if (code === COMMAND.setJoint && !within(angle, angles)) {
      problems.push(
        `angle ${angle} is outside ${angles[0]}–${angles[1]}: the robot ignores it and leaves the joints where they are`,
      );
    }
    if (code === COMMAND.setJoint && !within(joint, joints)) {
      problems.push(`joint ${joint} is outside ${joints[0]}–${joints[1]}: it names no joint, and the robot sets none`);
    }
    if (code === COMMAND.jointRoll && !isByte(joint))
      problems.push(`joint ${joint} is no byte (0–255): it cannot be sent`);
    return { problems, force: code === COMMAND.jointRoll && isByte(joint) && !within(joint, joints) };
  }

  request(code) {
    const uses = ARGUMENTS[code] ?? [];
    const command = { code };
    if (uses.includes('angle')) command.angle = Number($('angle').value);
    if (uses.includes('joint')) command.joint = Number($('joint').value);
    const { problems, force } = this.check(code, command.angle, command.joint);
    if (problems.length) {
      this.pending = code === COMMAND.jointRoll ? null : command;
      $('warning-text').textContent = `${this.robot.commandName(code)}: ${problems.join('; ')}.`;
      $('send-anyway').hidden = !this.pending;
      $('warning').hidden = false;
      return;
    }
    this.send(force ? { ...command, force } : command);
  }

  // The command goes through the robot's link, which connects the page's
  // central first if need be.
  send(command) {
    this.dismiss();
    if (!this.robot.link) {
      status('no robot: choose the virtual or a real one first', true);
      return Promise.resolve(false);
    }
    const uses = ARGUMENTS[command.code] ?? [];
    const values = uses.map((name) => `${name} ${command[name]}`).join(', ');
    const forced = command.force ? ' (forced)' : '';
    log(`sent ${this.robot.commandName(command.code)}${values ? `, ${values}` : ''}${forced}`);
    return this.robot.command(command);
  }

  // The angle and joint boxes show the robot's own bytes whenever these change
  // (the firmware starts with angle 10 and joint 4), unless one is being edited.
  follow(state) {
    for (const [name, box] of [
      ['angle', $('angle')],
      ['joint', $('joint')],
    ]) {
      const value = state[name];
      if (typeof value !== 'number' || value === this.followed[name]) continue;
      this.followed[name] = value;
      if (document.activeElement !== box) box.value = String(value);
    }
  }

  dismiss() {
    $('warning').hidden = true;
    this.pending = null;
  }

  onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.target.closest?.('input, textarea, select')) return;
    if (document.body.classList.contains('stale')) return;
    const code = SHORTCUTS[event.key.toLowerCase()];
    if (code === undefined || !this.robot.commands.some((c) => c.code === code)) return;
    event.preventDefault();
    this.request(code);
  }
}
