// What every page of cycle-monitor shares: its data (the "page-data"
// element), how seconds read, the outcomes' colours and shapes, and the mark
// that drawing is done, which the browser tests wait for.
const Page = (function () {
  'use strict';
  const began = performance.now();
  Chart.defaults.font.family = 'system-ui, "DejaVu Sans", sans-serif';
  const STYLES = {
    reset: { color: '#2f6fbf', shape: 'circle' },
    stopped: { color: '#2a9d55', shape: 'rectRot' },
    hang: { color: '#d62828', shape: 'triangle' },
    anomaly: { color: '#f08c00', shape: 'rect' },
    'boot-failure': { color: '#6d1a36', shape: 'crossRot' },
    'slow-boot': { color: '#b08900', shape: 'rectRounded' },
    'unexpected-reset': { color: '#5b2c83', shape: 'cross' },
    'device-change': { color: '#0f7b8a', shape: 'star' },
  };
  const OTHER_STYLE = { color: '#8e44ad', shape: 'star' };  // an outcome this page does not know yet
  return {
    data: JSON.parse(document.getElementById('page-data').textContent),
    // Seconds as the pages' tables write them: "4.213 s".
    seconds: (value) => value.toFixed(3) + ' s',
    styleOf: (outcomeName) => STYLES[outcomeName] || OTHER_STYLE,
    // A boot-time axis ('y' or 'x') that does not start at zero gets a
    // break drawn across its start, and `note` says where it starts.
    axisBreak: (note, axis = 'y') => ({
      id: 'axisBreak',
      afterDraw(chart) {
        const scale = chart.scales[axis];
        const from = scale.min;
        note.textContent = from > 0 ? 'The boot-time axis starts at ' + from.toFixed(2) + ' s, not at zero: ' +
          'differences look larger than they are.' : 'The boot-time axis starts at zero.';
        if (!(from > 0)) return;
        // Two short slanted strokes across the axis line, near its start.
        const [x, y] = axis === 'y' ? [scale.right, scale.bottom - 10] : [scale.left + 10, scale.top];
        const ctx = chart.ctx;
        ctx.save();
        ctx.fillStyle = '#fff';
        ctx.fillRect(x - 6, y - 6, 12, 12);
        ctx.strokeStyle = '#1d2430';
        ctx.lineWidth = 1.5;
        for (const d of [-3, 3]) {
          ctx.beginPath();
          if (axis === 'y') {
            ctx.moveTo(x - 7, y + d + 3);
            ctx.lineTo(x + 7, y + d - 3);
          } else {
            ctx.moveTo(x + d - 3, y + 7);
            ctx.lineTo(x + d + 3, y - 7);
          }
          ctx.stroke();
        }
        ctx.restore();
      },
    }),
    // Says how long the page's script took, for the reader and the tests.
    drawn(what) {
      const done = performance.now();
      document.getElementById('draw-time').textContent = 'Drawn in ' + Math.round(done - began) + ' ms (' + what + ').';
      document.body.dataset.drawMs = String(Math.round(done - began));
      document.body.dataset.readyMs = String(Math.round(done));
      document.body.dataset.drawn = 'yes';
    },
  };
})();
