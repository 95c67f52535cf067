// What the page knows of a real robot over Bluetooth: only what it has sent.
// The robot reports nothing but its battery counter, so the pose is known after
// the commands that set positions directly (stand, fold, a joint set in the
// window) and unknown while a motion sequence runs.

export const STAND = [30, 40, 40];
export const FOLD = [30, 20, 20];
const SEQUENCES = new Set([5, 6, 7, 8, 9]);
const ANGLE_WINDOW = [20, 40];

const pose = (ticks) => [0, 1, 2, 3].map(() => [...ticks]);

export class RobotModel {
  constructor() {
    // A central meets the robot in the stand pose: the stack start and every
    // disconnection make the command 2.
    this.command = 2;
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
    this.limp = code === 1;
    // A joint set on an unknown pose leaves the other columns unknown.
    if (code === 2) this.servo = pose(STAND);
    else if (code === 4) this.servo = pose(FOLD);
    else if (code === 3 && this.servo && angle >= ANGLE_WINDOW[0] && angle <= ANGLE_WINDOW[1] && joint <= 2) {
      this.servo = this.servo.map((leg) => leg.map((tick, column) => (column === joint ? angle : tick)));
    } else if (SEQUENCES.has(code)) this.servo = null;
  }

  disconnected() {
    this.apply(2);
  }
}
