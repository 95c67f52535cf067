// A recorded run played back (zy-sim --replay-html): the page's own view,
// pulses, plots and state panel at a moment of the run chosen on a timeline,
// which plays at any speed; the scenario's steps, zy-sim's notes and the
// robot's commands marked on it, failures in red, with a way to each.
// window.zyReplay lets a script step it frame by frame (tools/replay-video.js).
import { RobotDisplay } from './display.js';
import { $ } from './dom.js';
import { log, status } from './panel.js';
import { commandNameIn, describeRobot } from './sources.js';

const PLOT_SPAN_US = 6e6;
const SPEEDS = [0.1, 0.25, 0.5, 1, 2, 5, 10, 20];
const seconds = (us) => `${(us / 1e6).toFixed(3)} s`;

// The run: the hello, a state frame a line, and last the run's own line.
function readRun(text) {
  const lines = text.split('\n').filter((line) => line.length > 0);
  const parsed = lines.map((line) => JSON.parse(line));
  const hello = parsed.find((m) => m.type === 'hello') ?? null;
  const frames = parsed.filter((m) => m.type === 'state');
  const run = parsed.find((m) => m.type === 'replay') ?? null;
  return { hello, frames, run };
}

// What the timeline marks: each step (a failure apart), each note and each
// command the robot took up, in time order.
function eventsOf(frames, run) {
  const events = [];
  for (const step of run?.steps ?? []) {
    const kind = step.result === 'failed' ? 'failure' : 'step';
    const text = `line ${step.line}: ${step.step}${step.failure ? `: ${step.failure}` : ''}`;
    events.push({ kind, time_us: step.time_us, frame: step.frame, text });
  }
  for (const note of run?.notes ?? []) events.push({ kind: 'note', time_us: note.time_us, text: note.text });
  frames.forEach((frame, index) => {
    if (index > 0 && frame.command === frames[index - 1].command) return;
    events.push({ kind: 'command', time_us: frame.time_us, frame: index, text: `command ${frame.command_name}` });
  });
  return events.sort((a, b) => a.time_us - b.time_us);
}

const element = (name, props = {}, ...children) => {
  const e = document.createElement(name);
  Object.assign(e, props);
  e.append(...children);
  return e;
};

class Replay {
  constructor(display, { hello, frames, run }) {
    this.display = display;
    this.frames = frames;
    this.run = run;
    this.robot = describeRobot(hello);
    this.events = eventsOf(frames, run);
    this.failures = this.events.filter((e) => e.kind === 'failure');
    this.startUs = frames[0]?.time_us ?? 0;
    this.endUs = frames.at(-1)?.time_us ?? 0;
    this.timeUs = this.startUs;
    this.index = 0;
    this.speed = 1;
    this.playing = false;
    this.build();
  }

  // The timeline's panel, above the others.
  build() {
    const slider = element('input', {
      id: 'replay-time',
      type: 'range',
      min: String(this.startUs),
      max: String(this.endUs),
      step: '1000',
      value: String(this.startUs),
      ariaLabel: 'moment of the run',
    });
    slider.addEventListener('input', () => this.seek(Number(slider.value)));
    const play = element('button', { id: 'replay-play', type: 'button', textContent: 'play' });
    play.addEventListener('click', () => (this.playing ? this.pause() : this.play()));
    const speed = element('select', { id: 'replay-speed', ariaLabel: 'playback speed' });
    for (const s of SPEEDS) speed.add(new Option(`${s}×`, String(s), s === 1, s === 1));
    speed.addEventListener('change', () => this.setSpeed(Number(speed.value)));
    const next = element('button', {
      id: 'replay-next-failure',
      type: 'button',
      textContent: 'next failure',
      disabled: this.failures.length === 0,
    });
    next.addEventListener('click', () => this.nextFailure());
    const marks = element('div', { id: 'replay-marks', className: 'replay-marks' });
    const span = Math.max(this.endUs - this.startUs, 1);
    for (const event of this.events) {
      const mark = element('span', {
        className: `mark ${event.kind}`,
        title: `${seconds(event.time_us)}: ${event.text}`,
      });
      mark.style.left = `${((event.time_us - this.startUs) / span) * 100}%`;
      mark.addEventListener('click', () => this.jump(event));
      marks.append(mark);
    }
    const failures = element('ol', { id: 'replay-failures', className: 'replay-failures' });
    for (const failure of this.failures) {
      const jump = element('button', { type: 'button', textContent: seconds(failure.time_us) });
      jump.addEventListener('click', () => this.jump(failure));
      failures.append(element('li', {}, jump, ` ${failure.text}`));
    }
    const what = this.run
      ? `${this.run.scenario || 'a run'}${this.run.physics ? ' with --physics' : ''}, ${seconds(this.endUs)}` +
        `${this.run.stopped ? ', stopped by a signal' : ''}; ${this.failures.length} failure(s)`
      : 'a run that did not end: the file holds its start only';
    const panel = element(
      'section',
      { className: 'panel replay-panel', id: 'replay' },
      element('h2', {}, 'Replay ', element('small', { textContent: what })),
      element(
        'div',
        { className: 'replay-controls' },
        play,
        element('label', {}, 'speed ', speed),
        next,
        element('span', { id: 'replay-clock', className: 'replay-clock' }),
      ),
      element('div', { className: 'replay-track' }, slider, marks),
      failures,
    );
    $('robot').prepend(panel);
    this.slider = slider;
    this.playButton = play;
    this.speedChooser = speed;
  }

  // The last frame at or before `timeUs`.
  frameAt(timeUs) {
    let low = 0;
    let high = this.frames.length - 1;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (this.frames[middle].time_us <= timeUs) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  // Shows the run at `timeUs`, as frame `index` when one is named (a step's own).
  seek(timeUs, index = this.frameAt(timeUs)) {
    if (this.frames.length === 0) return;
    this.timeUs = Math.min(Math.max(timeUs, this.startUs), this.endUs);
    this.index = index;
    const frame = this.frames[index];
    const plots = this.display.plots;
    plots.clear();
    for (let i = this.frameAt(frame.time_us - PLOT_SPAN_US); i < index; i++) {
      const pulses = this.display.pinPulses(this.frames[i], false);
      if (pulses) plots.push(this.frames[i].time_us, pulses);
    }
    this.display.show({ ...frame, speed: this.playing ? this.speed : undefined }, { plotted: true });
    this.slider.value = String(this.timeUs);
    $('replay-clock').textContent = `${seconds(this.timeUs)} of ${seconds(this.endUs)}`;
    $('robot').dataset.replayUs = String(this.timeUs);
    this.showLog();
  }

  // The state panel's log: what happened up to the moment shown.
  showLog() {
    $('log').replaceChildren();
    for (const event of this.events) {
      if (event.time_us > this.timeUs) break;
      // zy-sim's notes carry their own time.
      log(event.kind === 'note' ? event.text : `${seconds(event.time_us)}: ${event.text}`);
    }
  }

  jump(event) {
    this.pause();
    this.seek(event.time_us, event.frame ?? this.frameAt(event.time_us));
  }

  nextFailure() {
    const next = this.failures.find((f) => f.time_us > this.timeUs) ?? this.failures[0];
    if (next) this.jump(next);
  }

  setSpeed(speed) {
    this.speed = speed;
    this.speedChooser.value = String(speed);
  }

  play() {
    if (this.timeUs >= this.endUs) this.seek(this.startUs);
    this.playing = true;
    this.playButton.textContent = 'pause';
    let last = performance.now();
    const tick = (now) => {
      if (!this.playing) return;
      const advanced = this.timeUs + (now - last) * 1000 * this.speed;
      last = now;
      this.seek(advanced);
      if (this.timeUs >= this.endUs) this.pause();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }

  pause() {
    this.playing = false;
    this.playButton.textContent = 'play';
  }

  // Resolves once the view has drawn what the last seek showed.
  rendered() {
    return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  }
}

// The replay shows a run: no source to choose, no remote to drive.
for (const id of ['ble-missing', 'pose-note']) $(id).hidden = true;
document.querySelector('nav.sources').hidden = true;
document.querySelector('.remote-panel').hidden = true;
document.body.dataset.source = 'replay';

const display = await RobotDisplay.create();
const recorded = readRun(window.zyReplayRun);
const replay = new Replay(display, recorded);
display.setRobot({
  hello: recorded.hello,
  geometry: replay.robot.geometry,
  body: replay.robot.body,
  channels: replay.robot.channels,
  commandName: (code) => commandNameIn(replay.robot.commands, code),
});
display.drawLoop();
$('version').textContent = `replay of ${recorded.run?.program ?? recorded.hello?.program ?? 'zy-sim'}`;
document.title = `Zy — replay${recorded.run?.scenario ? ` of ${recorded.run.scenario}` : ''}`;
replay.seek(replay.startUs);
status(`${recorded.frames.length} frames; ${replay.failures.length} failure(s)`, replay.failures.length > 0);

window.zyReplay = {
  frames: recorded.frames,
  run: recorded.run,
  events: replay.events,
  failures: replay.failures,
  startUs: replay.startUs,
  endUs: replay.endUs,
  get timeUs() {
    return replay.timeUs;
  },
  get frame() {
    return replay.frames[replay.index];
  },
  get playing() {
    return replay.playing;
  },
  seek: (timeUs) => replay.seek(timeUs),
  jump: (event) => replay.jump(event),
  play: () => replay.play(),
  pause: () => replay.pause(),
  setSpeed: (speed) => replay.setSpeed(speed),
  rendered: () => replay.rendered(),
};
