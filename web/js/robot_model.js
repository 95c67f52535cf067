// What the page knows of a real robot over Bluetooth: only what it has sent.
// The robot reports nothing but its battery counter, so the pose is known after
// the commands that set positions directly (stand, fold, a joint set in the
// window) and unknown while a motion sequence runs.
import { COMMAND, JOINT_RANGE, LEGS, SLEWING_COMMANDS, TICK_WINDOW } from './robot.js';

// The poses stand and fold set on every leg, [coxa, femur, tibia] in ticks.
const STAND = [30, 40, 40];
const FOLD = [30, 20, 20];

const pose = (ticks) => Array.from({ length: LEGS }, () => [...ticks]);
const within = (v, [min, max]) => v >= min && v <= max;

export class RobotModel {
  constructor() {
    // A central meets the robot in the stand pose: the stack start and every
    // disconnection make the command 2.
    this.command = COMMAND.stand;
    this.angle = null;
    this.joint = null;
    this.servo = pose(STAND);
    this.limp = false;
  }

  // One command byte as the robot's dispatcher carries it out, with the angle
  // and joint bytes as they then stand.
  apply(code, angle = this.angle, joint = this.joint) {
    this.command = code;
    this.angle = angle;
    this.joint = joint;
    this.limp = code === COMMAND.relax;
    // A joint set on an unknown pose leaves the other columns unknown.
    if (code === COMMAND.stand) this.servo = pose(STAND);
    else if (code === COMMAND.fold) this.servo = pose(FOLD);
    else if (code === COMMAND.setJoint && this.servo && within(angle, TICK_WINDOW) && within(joint, JOINT_RANGE)) {
      this.servo = this.servo.map((leg) => leg.map((tick, column) => (column === joint ? angle : tick)));
    } else if (SLEWING_COMMANDS.includes(code)) this.servo = null;
  }

  disconnected() {
    this.apply(COMMAND.stand);
  }
}
