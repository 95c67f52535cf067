// The state panel: the robot's fields as the last state gives them, the body's
// height, tilt and travel where the board has a body on a floor, the log of
// what happened and the status line in the header.
import { $ } from './dom.js';

const LOG_LINES = 60;
const UNKNOWN = '—';
const NO_BODY = '— (zy-sim --physics puts the body on a floor)';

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

// The page no longer hears from the robot: what it shows is greyed and marked
// stale, and the buttons that would drive it are disabled until it hears again.
export function markStale(stale) {
  document.body.classList.toggle('stale', stale);
  $('robot').dataset.stale = String(stale);
  for (const button of document.querySelectorAll('.drives')) button.disabled = stale;
  if (stale) $('speed').textContent = 'stale';
}

const shown = (value) => value ?? UNKNOWN;

// The body frame's up in the world is R ez for R = Rz(yaw) Ry(pitch) Rx(roll):
// its height is cos(pitch) cos(roll), whatever the yaw.
export function tiltDegrees({ roll = 0, pitch = 0 }) {
  const rad = Math.PI / 180;
  const up = Math.cos(pitch * rad) * Math.cos(roll * rad);
  return Math.acos(Math.min(1, Math.max(-1, up))) / rad;
}

// body: the physics' pose, metres and degrees; unitsPerMetre: the geometry's units.
function showBody(body) {
  if (!body) {
    $('body-height').textContent = NO_BODY;
    $('body-tilt').textContent = UNKNOWN;
    $('body-travel').textContent = UNKNOWN;
    return;
  }
  const mm = (metres) => (metres * 1000).toFixed(1);
  $('body-height').textContent = `${mm(body.z ?? 0)} mm above the floor`;
  $('body-tilt').textContent =
    `${tiltDegrees(body).toFixed(1)}° (roll ${Number(body.roll ?? 0).toFixed(1)}°, pitch ${Number(body.pitch ?? 0).toFixed(1)}°)`;
  $('body-travel').textContent =
    `${mm(Math.hypot(body.x ?? 0, body.y ?? 0))} mm from the start, heading ${Number(body.yaw ?? 0).toFixed(1)}°`;
}

function speedText(state) {
  if (state.speed === undefined) return UNKNOWN;
  const measured = `${Number(state.speed).toPrecision(3)}× real time`;
  if (!state.pace) return measured;
  if (state.pace.paused) return 'paused';
  const set = state.pace.speed === 0 ? 'as fast as it goes' : `${state.pace.speed}×`;
  return `${measured} (set: ${set})`;
}

// state: a state frame of either source; commandName: the command's name as
// the robot's hello gives it; limp: the servos get no full pulses; posed:
// the page knows the servo positions the view draws.
export function showState(state, { commandName, limp, posed }) {
  $('command').textContent = state.command_name ?? commandName;
  $('angle-now').textContent = shown(state.angle);
  $('joint-now').textContent =
    state.joint === undefined || state.joint === null
      ? UNKNOWN
      : `${state.joint}${state.joint > 2 ? ' (no joint)' : ''}`;
  $('link').textContent = shown(state.link);
  $('central').textContent = shown(state.central);
  $('led').textContent =
    state.led === undefined ? UNKNOWN : state.led ? 'high' : 'low (connected, nothing written yet)';
  $('led-lamp').className = state.led === undefined ? 'lamp' : state.led ? 'lamp on' : 'lamp off';
  $('battery').textContent = shown(state.battery);
  $('battery-bar').value = state.battery ?? 0;
  $('time').textContent =
    state.time_us === undefined ? UNKNOWN : `${(state.time_us / 1e6).toFixed(3)} s (pass ${state.pass})`;
  $('speed').textContent = speedText(state);
  showBody(state.body);
  $('pose-note').hidden = posed;

  const root = $('robot');
  root.dataset.command = String(state.command);
  root.dataset.timeUs = state.time_us === undefined ? '' : String(state.time_us);
  root.dataset.limp = String(limp);
  root.dataset.paused = String(Boolean(state.pace?.paused));
  $('sim-pause').textContent = state.pace?.paused ? 'run' : 'pause';
  $('sim-pause').setAttribute('aria-pressed', String(Boolean(state.pace?.paused)));
  if (state.pace) showSpeedSetting(state.pace.speed);
}

// The speed chooser shows the run's setting, also one it does not offer (--speed 3).
function showSpeedSetting(speed) {
  const select = $('sim-speed');
  const value = String(speed);
  if (document.activeElement === select || select.value === value) return;
  if (![...select.options].some((o) => o.value === value)) select.add(new Option(`${value}×`, value));
  select.value = value;
}
