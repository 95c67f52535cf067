// The state panel: the robot's fields as the last state gives them, the log of
// what happened and the status line in the header.
import { $ } from './dom.js';

const LOG_LINES = 40;
const UNKNOWN = '—';

export function log(text) {
  const line = document.createElement('li');
  line.textContent = text;
  $('log').prepend(line);
  while ($('log').children.length > LOG_LINES) $('log').lastChild.remove();
}

export function status(text, bad = false) {
  $('status').textContent = text;
  $('status').classList.toggle('bad', bad);
}

const shown = (value) => value ?? UNKNOWN;

// state: a state frame of either source; commandName: the command's name as
// the robot's hello gives it; limp: the servos get no full pulses; posed:
// the page knows the servo positions the view draws.
export function showState(state, { commandName, limp, posed }) {
  $('command').textContent = state.command_name ?? commandName;
  $('angle-now').textContent = shown(state.angle);
  $('joint-now').textContent = shown(state.joint);
  $('link').textContent = shown(state.link);
  $('central').textContent = shown(state.central);
  $('led').textContent =
    state.led === undefined ? UNKNOWN : state.led ? 'high' : 'low (connected, nothing written yet)';
  $('led-lamp').className = state.led === undefined ? 'lamp' : state.led ? 'lamp on' : 'lamp off';
  $('battery').textContent = shown(state.battery);
  $('battery-bar').value = state.battery ?? 0;
  $('time').textContent =
    state.time_us === undefined ? UNKNOWN : `${(state.time_us / 1e6).toFixed(3)} s (pass ${state.pass})`;
  $('speed').textContent = state.speed === undefined ? UNKNOWN : `${Number(state.speed).toPrecision(3)}× real time`;
  $('pose-note').hidden = posed;

  const root = $('robot');
  root.dataset.command = String(state.command);
  root.dataset.timeUs = state.time_us === undefined ? '' : String(state.time_us);
  root.dataset.limp = String(limp);
}
