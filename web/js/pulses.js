// The pulse diagram of one 20 ms frame: a row per servo channel, high from the
// frame start for the channel's pulse width. The first 2.5 ms, where every
// pulse ends, take most of the width; the rest of the frame is drawn squeezed.

const SVG = 'http://www.w3.org/2000/svg';
const FRAME_US = 20000;
const DETAIL_US = 2500;
const WIDTH = 420;
const DETAIL_WIDTH = 340;
const ROW = 22;

const svgElement = (name, attributes) => {
  const element = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) element.setAttribute(k, v);
  return element;
};

const xOf = (us) =>
  us <= DETAIL_US
    ? (us / DETAIL_US) * DETAIL_WIDTH
    : DETAIL_WIDTH + ((Math.min(us, FRAME_US) - DETAIL_US) / (FRAME_US - DETAIL_US)) * (WIDTH - DETAIL_WIDTH);

export const formatMs = (us) => `${(us / 1000).toFixed(2)} ms`;

export class PulseDiagram {
  // table: the <tbody> that gets one row per channel.
  constructor(table) {
    this.table = table;
    this.rows = [];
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
      label.textContent = `leg ${channel.leg} ${channel.joint}`;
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

  // pulses: widths in microseconds in channel order (null, or 0 before a
  // channel's first complete pulse, where unknown).
  show(pulses) {
    this.rows.forEach(({ row, path, width }, index) => {
      const us = pulses?.[index];
      const known = typeof us === 'number' && us > 0;
      const high = 3;
      const low = ROW - 3;
      const end = known ? xOf(us) : 0;
      path.setAttribute('d', known ? `M0 ${low} V${high} H${end} V${low} H${WIDTH}` : '');
      width.textContent = known ? formatMs(us) : '—';
      row.dataset.pulseUs = known ? String(us) : '';
    });
  }
}
