// The pulse diagram of one 20 ms frame: a row per servo channel, high from the
// frame start for the channel's pulse width, and a time axis beneath. The first
// 2.5 ms, where every pulse ends, take most of the width; the rest of the frame
// is drawn squeezed. A zero-width pulse (the pin raised and lowered at one
// moment, as relax does) shows as a spike at the frame start.
import { LEG_COLOURS } from './palette.js';
import { FRAME_US } from './robot.js';

const SVG = 'http://www.w3.org/2000/svg';
const DETAIL_US = 2500;
const START = 6; // room for a spike at the frame start
const WIDTH = 420;
const DETAIL_WIDTH = 340;
const ROW = 22;
const AXIS = 26;
const DETAIL_TICKS_US = [0, 500, 1000, 1500, 2000, 2500];

const svgElement = (name, attributes, text) => {
  const element = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) element.setAttribute(k, v);
  if (text !== undefined) element.textContent = text;
  return element;
};

export const xOf = (us) =>
  us <= DETAIL_US
    ? START + (us / DETAIL_US) * (DETAIL_WIDTH - START)
    : DETAIL_WIDTH + ((Math.min(us, FRAME_US) - DETAIL_US) / (FRAME_US - DETAIL_US)) * (WIDTH - DETAIL_WIDTH);

export const formatMs = (us) => `${(us / 1000).toFixed(2)} ms`;

// The time axis under the rows: ms from the frame start, 0 to 2.5 in the wide
// part, then the squeezed rest to the frame's end.
function axis() {
  const svg = svgElement('svg', { viewBox: `0 0 ${WIDTH} ${AXIS}`, class: 'pulse-axis' });
  svg.append(svgElement('line', { x1: START, x2: WIDTH, y1: 1, y2: 1, class: 'axis' }));
  for (const us of [...DETAIL_TICKS_US, FRAME_US]) {
    const x = xOf(us);
    svg.append(svgElement('line', { x1: x, x2: x, y1: 1, y2: 6, class: 'axis' }));
    const anchor = us === FRAME_US ? 'end' : us === 0 ? 'start' : 'middle';
    const minor = us % 1000 !== 0 && us !== DETAIL_US ? 'minor' : '';
    svg.append(svgElement('text', { x, y: 17, 'text-anchor': anchor, class: minor }, (us / 1000).toString()));
  }
  svg.append(
    svgElement('text', { x: (DETAIL_WIDTH + WIDTH) / 2, y: 17, 'text-anchor': 'middle', class: 'unit' }, 'ms'),
  );
  return svg;
}

export class PulseDiagram {
  // table: the <tbody> that gets one row per channel; foot: the <tfoot> that
  // gets the time axis.
  constructor(table, foot) {
    this.table = table;
    this.foot = foot;
    this.rows = [];
    this.foot.replaceChildren(this.axisRow());
  }

  axisRow() {
    const row = document.createElement('tr');
    row.className = 'axis-row';
    const name = document.createElement('th');
    name.colSpan = 2;
    name.textContent = 'from the frame start';
    const cell = document.createElement('td');
    cell.append(axis());
    row.append(name, cell, document.createElement('td'));
    return row;
  }

  setChannels(channels) {
    this.table.replaceChildren();
    this.rows = channels.map((channel, index) => {
      const row = document.createElement('tr');
      row.dataset.channel = String(index);
      row.dataset.leg = String(channel.leg);
      row.dataset.joint = channel.joint;
      row.dataset.pin = channel.pin;
      const label = document.createElement('th');
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = LEG_COLOURS[channel.leg] ?? '#999';
      label.append(swatch, `leg ${channel.leg} ${channel.joint}`);
      const pin = document.createElement('td');
      pin.className = 'pin';
      pin.textContent = channel.pin;
      const trace = document.createElement('td');
      const svg = svgElement('svg', { viewBox: `0 0 ${WIDTH} ${ROW}`, class: 'pulse' });
      for (const us of [1000, 1500, 2000]) {
        svg.append(svgElement('line', { x1: xOf(us), x2: xOf(us), y1: 0, y2: ROW, class: 'grid' }));
      }
      svg.append(svgElement('line', { x1: DETAIL_WIDTH, x2: DETAIL_WIDTH, y1: 0, y2: ROW, class: 'squeeze' }));
      const path = svgElement('path', { class: 'signal' });
      svg.append(path);
      trace.append(svg);
      const width = document.createElement('td');
      width.className = 'width';
      row.append(label, pin, trace, width);
      this.table.append(row);
      return { row, path, width };
    });
  }

  // pulses: widths in microseconds in channel order (null, or a null entry,
  // where unknown; 0 is a zero-width pulse).
  show(pulses) {
    const high = 3;
    const low = ROW - 3;
    this.rows.forEach(({ row, path, width }, index) => {
      const us = pulses?.[index];
      const known = typeof us === 'number' && us >= 0;
      const end = known ? xOf(us) : 0;
      path.setAttribute('d', known ? `M0 ${low} H${START} V${high} H${end} V${low} H${WIDTH}` : '');
      width.textContent = known ? (us === 0 ? '0 ms (zero width)' : formatMs(us)) : '—';
      row.dataset.pulseUs = known ? String(us) : '';
    });
  }
}
