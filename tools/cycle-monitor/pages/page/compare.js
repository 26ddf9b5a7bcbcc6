// Two runs compared: their boot times drawn over each other with Chart.js,
// as distribution functions, histograms on shared bins, and per cycle.
(function () {
  'use strict';
  const data = Page.data;
  const COLOURS = { BASE: '#7a8594', NEW: '#d62828' };
  const seconds = Page.seconds;
  // One dataset a run, in its colour.
  const perRun = (points, style) => data.runs.map((run) => Object.assign({
    label: run.label + ': ' + run.title, data: points(run),
    borderColor: COLOURS[run.label], backgroundColor: COLOURS[run.label],
  }, style(run)));

  const ecdfNote = document.getElementById('ecdf-note');
  new Chart(document.getElementById('ecdf-plot'), {
    type: 'line',
    data: {
      datasets: perRun((run) => run.ecdf.map(([x, y]) => ({ x: x, y: y })),
                       () => ({ stepped: 'after', borderWidth: 2, pointRadius: 0 })),
    },
    plugins: [Page.axisBreak(ecdfNote, 'x')],
    options: {
      animation: false,
      parsing: false,
      maintainAspectRatio: false,
      interaction: { mode: 'nearest', intersect: false },
      scales: {
        x: { type: 'linear', title: { display: true, text: 'boot time (s)' } },
        y: { type: 'linear', min: 0, max: 1, title: { display: true, text: 'share of the run\'s boots' },
             ticks: { callback: (v) => Math.round(v * 100) + ' %' } },
      },
      plugins: {
        tooltip: { callbacks: { label: (item) => item.dataset.label + ': ' + Math.round(item.raw.y * 1000) / 10 +
          ' % at most ' + seconds(item.raw.x) } },
      },
    },
  });

  const histogram = document.getElementById('compare-histogram');
  if (histogram && data.histogram) {
    const h = data.histogram;
    const bins = h.shares[0].length;
    const labels = Array.from({ length: bins }, (_, i) => (h.low + (i + 0.5) * h.width).toFixed(2));
    new Chart(histogram, {
      type: 'bar',
      data: {
        labels: labels,
        datasets: data.runs.map((run, r) => ({
          label: run.label, data: h.shares[r].map((share) => share * 100), backgroundColor: COLOURS[run.label],
        })),
      },
      options: {
        animation: false,
        maintainAspectRatio: false,
        barPercentage: 1,
        categoryPercentage: 0.9,
        plugins: { tooltip: { callbacks: {
          title: (items) => seconds(h.low + items[0].dataIndex * h.width) + ' to ' +
            seconds(h.low + (items[0].dataIndex + 1) * h.width),
          label: (item) => item.dataset.label + ': ' + item.raw.toFixed(1) + ' % of its boots' } } },
        scales: {
          x: { title: { display: true, text: 'boot time (s), middle of each of ' + bins + ' bins' },
               ticks: { maxRotation: 0, autoSkipPadding: 16 } },
          y: { beginAtZero: true, title: { display: true, text: '% of the run\'s boots' } },
        },
      },
    });
  }

  const cycleNote = document.getElementById('cycle-note');
  // Boards pooled have no one cycle order: the page has no such plot.
  if (document.getElementById('cycle-plot')) new Chart(document.getElementById('cycle-plot'), {
    type: 'line',
    data: {
      datasets: perRun((run) => run.cycle.map((cycle, i) => ({ x: cycle, y: run.boot_ms[i] / 1000 })),
                       (run) => ({ borderWidth: 1, pointRadius: run.cycle.length > 300 ? 0 : 2 })),
    },
    plugins: [Page.axisBreak(cycleNote)],
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      maintainAspectRatio: false,
      interaction: { mode: 'nearest', intersect: false },
      scales: {
        x: { type: 'linear', title: { display: true, text: 'cycle' }, ticks: { precision: 0 } },
        y: { type: 'linear', title: { display: true, text: 'boot time (s)' } },
      },
      plugins: {
        decimation: { enabled: true, algorithm: 'min-max' },
        tooltip: { callbacks: { title: (items) => 'cycle ' + items[0].raw.x,
                                label: (item) => item.dataset.label + ': ' + seconds(item.raw.y) } },
      },
    },
  });

  Page.drawn(data.runs.map((run) => run.boots).join(' and ') + ' timed boots');
})();
