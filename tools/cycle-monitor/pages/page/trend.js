// Runs over days: for boards and for firmware versions, a chart of each
// line's boot-time median and 95th percentile at each run's start, and one
// of its failed cycles, on one time axis; a click opens the run's page.
(function () {
  'use strict';
  const data = Page.data;
  // Told apart by colour first; past ten lines the dash tells them apart too.
  const PALETTE = ['#2f6fbf', '#d62828', '#2a9d55', '#f08c00', '#5b2c83', '#0f8b8d', '#b08900', '#6d1a36',
                   '#7a8594', '#e76f51'];
  const colourOf = (i) => PALETTE[i % PALETTE.length];
  const pad = (n) => String(n).padStart(2, '0');
  const dateText = (ms) => {
    const d = new Date(ms);
    return d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()) + ' ' +
      pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes());
  };

  function timeAxis() {
    return {
      type: 'linear', title: { display: true, text: 'run started (UTC)' },
      ticks: { maxRotation: 0, autoSkipPadding: 24, callback: (value) => dateText(value) },
    };
  }

  // A board's runs are joined by a line; a firmware's runs come from many
  // boards at once, so a line through them would zig-zag between boards: its
  // runs are points, their spread and their drift read as a cloud.
  function draw(id, lines, joined) {
    const boot = document.getElementById(id + '-boot');
    if (!boot) return;
    const point = (line, p, field) => ({ x: p.t, y: p[field], p: p, line: line.name });
    const hollow = (line) => (context) => (context.raw && context.raw.p.running ? '#fff' : line.colour);
    lines.forEach((line, i) => { line.colour = colourOf(i); line.dash = i < PALETTE.length ? [] : [2, 2]; });
    const bootSets = [];
    for (const line of lines) {
      const timed = line.points.filter((p) => p.median_s !== null);
      bootSets.push({
        label: line.name + ' median', data: timed.map((p) => point(line, p, 'median_s')), role: 'median',
        showLine: joined,
        borderColor: line.colour, backgroundColor: hollow(line), borderDash: line.dash, borderWidth: 2,
        pointRadius: 4, pointHoverRadius: 6,
      });
      bootSets.push({
        label: line.name + ' 95th pct.', data: timed.map((p) => point(line, p, 'p95_s')), role: 'p95',
        showLine: joined,
        borderColor: line.colour, backgroundColor: hollow(line), borderDash: [6, 4], borderWidth: 1,
        pointRadius: 2, pointHoverRadius: 5,
      });
    }
    const open = (event, elements) => {
      if (!elements.length) return;
      const chart = event.chart;
      const raw = chart.data.datasets[elements[0].datasetIndex].data[elements[0].index];
      if (raw.p.href) window.location.href = raw.p.href;
    };
    const tooltip = (field) => ({
      callbacks: {
        title: (items) => items[0].raw.line + ': ' + items[0].raw.p.run,
        label: (item) => {
          const p = item.raw.p;
          const value = field === 'failures' ? p.failures + ' of ' + p.cycles + ' cycles failed'
            : item.dataset.role + ' ' + Page.seconds(item.raw.y);
          return dateText(p.t) + ' UTC: ' + value + (p.running ? ' (still running)' : '');
        },
      },
    });
    const legend = {
      labels: { usePointStyle: true, filter: (item, chartData) => chartData.datasets[item.datasetIndex].role !== 'p95' },
    };
    const section = boot.closest('section');
    new Chart(boot, {
      type: 'line',
      data: { datasets: bootSets },
      plugins: [Page.axisBreak(section.querySelector('.axis-note'))],
      options: {
        animation: false, parsing: false, maintainAspectRatio: false, onClick: open,
        interaction: { mode: 'nearest', intersect: true },
        scales: { x: timeAxis(), y: { title: { display: true, text: 'boot time (s)' } } },
        plugins: { legend: legend, tooltip: tooltip('boot') },
      },
    });
    new Chart(document.getElementById(id + '-failures'), {
      type: 'line',
      data: {
        datasets: lines.map((line) => ({
          label: line.name, data: line.points.map((p) => point(line, p, 'failures')), role: 'failures',
          showLine: joined,
          borderColor: line.colour, backgroundColor: hollow(line), borderDash: line.dash, borderWidth: 2,
          pointRadius: 4, pointHoverRadius: 6,
        })),
      },
      options: {
        animation: false, parsing: false, maintainAspectRatio: false, onClick: open,
        interaction: { mode: 'nearest', intersect: true },
        scales: {
          x: timeAxis(),
          y: { beginAtZero: true, title: { display: true, text: 'failed cycles per run' }, ticks: { precision: 0 } },
        },
        plugins: { legend: { labels: { usePointStyle: true } }, tooltip: tooltip('failures') },
      },
    });
  }
  draw('boards', data.boards, true);
  draw('firmwares', data.firmwares, false);

  const runs = new Set(data.boards.flatMap((line) => line.points.map((p) => p.t + ' ' + p.run))).size;
  Page.drawn(runs + ' runs, ' + data.boards.length + ' boards, ' + data.firmwares.length + ' firmware versions');
})();
