// Live plots of the twelve pulse widths over the last seconds of virtual time:
// one strip per leg in the leg's colour, its coxa, femur and tibia as three
// lines told apart by their dashes.
import { LEG_COLOURS } from './palette.js';
import { JOINTS, LEGS } from './robot.js';

// How far back the plots reach; a replay fills them with this stretch.
export const PLOT_SPAN_US = 6e6;
const RANGE_US = [900, 2100];
const JOINT_DASHES = [[], [6, 3], [2, 2]];

export class PulsePlots {
  constructor(canvas) {
    this.canvas = canvas;
    this.samples = []; // {t, pulses}
    this.channels = [];
  }

  setChannels(channels) {
    this.channels = channels;
  }

  clear() {
    this.samples = [];
  }

  push(timeUs, pulses) {
    const last = this.samples.at(-1);
    if (last && timeUs < last.t) this.samples = []; // the board restarted
    this.samples.push({ t: timeUs, pulses });
    while (this.samples.length && this.samples[0].t < timeUs - PLOT_SPAN_US) this.samples.shift();
  }

  draw() {
    const c = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const w = c.clientWidth;
    const h = c.clientHeight;
    if (c.width !== Math.round(w * ratio)) c.width = Math.round(w * ratio);
    if (c.height !== Math.round(h * ratio)) c.height = Math.round(h * ratio);
    const g = c.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    g.font = '11px sans-serif';
    const strip = h / LEGS;
    const end = this.samples.at(-1)?.t ?? 0;
    const x = (t) => 36 + ((t - (end - PLOT_SPAN_US)) / PLOT_SPAN_US) * (w - 40);
    const y = (leg, us) => leg * strip + strip - 4 - ((us - RANGE_US[0]) / (RANGE_US[1] - RANGE_US[0])) * (strip - 10);

    for (let leg = 0; leg < LEGS; leg++) {
      g.lineWidth = 1;
      g.strokeStyle = '#ddd';
      g.fillStyle = '#666';
      g.setLineDash([]);
      for (const us of [1000, 1500, 2000]) {
        g.beginPath();
        g.moveTo(34, y(leg, us));
        g.lineTo(w, y(leg, us));
        g.stroke();
        g.fillText((us / 1000).toFixed(1), 14, y(leg, us) + 4);
      }
      g.fillStyle = LEG_COLOURS[leg];
      g.fillText(`leg ${leg}`, w - 40, leg * strip + 10);
      g.strokeStyle = LEG_COLOURS[leg];
      g.lineWidth = 1.5;
      const indices = this.channels.map((ch, i) => (ch.leg === leg ? i : -1)).filter((i) => i >= 0);
      for (const index of indices) {
        g.setLineDash(JOINT_DASHES[JOINTS.indexOf(this.channels[index].joint)] ?? []);
        // A width holds until the next sample: drawn as steps.
        g.beginPath();
        let previous = null;
        for (const { t, pulses } of this.samples) {
          const level = y(leg, Math.min(Math.max(pulses[index] ?? RANGE_US[0], RANGE_US[0]), RANGE_US[1]));
          if (previous === null) g.moveTo(x(t), level);
          else g.lineTo(x(t), previous);
          g.lineTo(x(t), level);
          previous = level;
        }
        if (previous !== null) g.lineTo(x(end), previous);
        g.stroke();
      }
    }
    g.setLineDash([]);
  }
}
