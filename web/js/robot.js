// The robot as the page knows it before any hello: the firmware's own facts,
// which zy-sim's hello repeats and a real robot never sends. Everything else on
// the page reads them here.

// The joints of a leg, in the order of every [leg][joint] array.
export const JOINTS = ['coxa', 'femur', 'tibia'];
export const LEGS = 4;

// The servo ticks a joint moves within (1 ms to 2 ms pulses), both ends
// included: the angle byte the robot acts on, and where the slew step follows
// a target.
export const TICK_WINDOW = [20, 40];
export const TICK_US = 50;
// The joint byte names a joint column 0..2.
export const JOINT_RANGE = [0, JOINTS.length - 1];
export const RANGES = { angle: TICK_WINDOW, joint: JOINT_RANGE };

// The dispatcher's command codes the page itself acts on.
export const COMMAND = { idle: 0, relax: 1, stand: 2, setJoint: 3, fold: 4, jointRoll: 7, walk: 8, walkBack: 9 };

export const COMMANDS = [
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

// The pin each servo drives, [leg][joint], in channel order.
const PINS = [
  ['L3T', 'L3C', 'L3F'],
  ['L1F', 'L1C', 'L1T'],
  ['L4T', 'L4C', 'L4F'],
  ['L2T', 'L2C', 'L2F'],
];
export const CHANNELS = PINS.flatMap((pins, leg) => pins.map((pin, j) => ({ leg, joint: JOINTS[j], pin })));

// What the firmware's inverse kinematics uses, in the form of zy-sim's hello: a
// joint's angle in degrees is angle_offset_deg + ticks × degrees_per_tick, for
// the coxa's swing in the leg's frame, the femur's elevation above the
// horizontal and the knee's inner angle between femur and tibia.
export const GEOMETRY = {
  mount_offset: 7.644, // coxa axis to femur joint
  femur_length: 17.335,
  tibia_length: 46.987,
  // The firmware turns radians into its degrees by 180 / 3.1416, not 180 / pi.
  degrees_per_radian: 180 / 3.1416,
  angle_offset_deg: [-45, 123, -50],
  degrees_per_tick: [3, -3, 3],
};

// The height the sequences keep the body at (Body_Height), for the floor.
export const BODY_HEIGHT = 44;

// The body zy-sim's physics model builds (the hello's body), which the view
// draws: the coxa mounts [leg][x, y] and the box's half sizes about them, the
// feet's radius, in the geometry's units; metres_per_unit turns the physics'
// body pose (metres) into them.
export const BODY = {
  metres_per_unit: 0.001,
  mounts: [
    [30, 30],
    [30, -30],
    [-30, 30],
    [-30, -30],
  ],
  half_size: [35, 35, 10],
  foot_radius: 3,
};

// The commands under which the servos slew towards their targets (the motion
// sequences); the others set the positions directly, or hold them, and leave
// the targets as the last sequence left them.
export const SLEWING_COMMANDS = [5, 6, 7, 8, 9];

// A frame of servo pulses: each pin rises at its start.
export const FRAME_US = 20000;
