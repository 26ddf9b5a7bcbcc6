// The index of many runs: one small plot a row, drawn straight on its canvas
// (a hundred Chart.js charts would take seconds), the chart of every run's
// median and 95th percentile, and the table sorted by any column.
(function () {
  'use strict';
  const fleet = Page.data;
  const FAILED = '#d62828';
  const RUNNING = '#b08900';

  // Each small plot on its own boot-time scale, its fastest at the foot and
  // its slowest at the top (said when hovered): a lab mixes boards of 4 s and
  // of 40 s, and one scale for all would draw most of them flat. The medians
  // compare across runs in the chart above and the table.
  function scaleOf(run) {
    let low = Infinity;
    let high = -Infinity;
    for (let b = 0; b < run.fastest_ms.length; b++) {
      if (run.fastest_ms[b] < 0) continue;
      low = Math.min(low, run.fastest_ms[b]);
      high = Math.max(high, run.slowest_ms[b]);
    }
    if (low > high) return null;
    return { low: low, high: high === low ? low + 1 : high };
  }

  function drawSketch(canvas, run) {
    const scale = scaleOf(run);
    canvas.title = scale ? Page.seconds(scale.low / 1000) + ' at the foot to ' + Page.seconds(scale.high / 1000) +
      ' at the top' : 'no boot timed';
    if (!scale) return;
    const low = scale.low;
    const high = scale.high;
    const ctx = canvas.getContext('2d');
    const width = canvas.width;
    const plotHeight = canvas.height - 5;  // the foot is for the failure ticks
    const buckets = run.median_ms.length;
    const xOf = (b) => (buckets < 2 ? width / 2 : 1 + (b * (width - 2)) / (buckets - 1));
    const yOf = (ms) => plotHeight - 1 - ((ms - low) / (high - low)) * (plotHeight - 2);
    ctx.fillStyle = 'rgba(47, 111, 191, 0.25)';
    for (let b = 0; b < buckets; b++) {
      if (run.fastest_ms[b] < 0) continue;
      const top = yOf(run.slowest_ms[b]);
      ctx.fillRect(xOf(b) - 1, top, 2, Math.max(1, yOf(run.fastest_ms[b]) - top));
    }
    ctx.strokeStyle = run.passed || run.running ? '#2f6fbf' : '#1d2430';
    ctx.lineWidth = 1.25;
    ctx.beginPath();
    let drawing = false;
    for (let b = 0; b < buckets; b++) {
      if (run.median_ms[b] < 0) { drawing = false; continue; }
      if (drawing) ctx.lineTo(xOf(b), yOf(run.median_ms[b])); else ctx.moveTo(xOf(b), yOf(run.median_ms[b]));
      drawing = true;
    }
    ctx.stroke();
    ctx.fillStyle = FAILED;
    for (let b = 0; b < buckets; b++) {
      if (run.failed[b] > 0) ctx.fillRect(xOf(b) - 1, canvas.height - 4, 3, 4);
    }
  }
  for (const canvas of document.querySelectorAll('#run-table canvas[data-run]')) {
    drawSketch(canvas, fleet.runs[Number(canvas.dataset.run)]);
  }

  // Every run's median and 95th percentile; a click finds its row.
  const rowOf = (index) => document.querySelector('#run-table canvas[data-run="' + index + '"]').closest('tr');
  const points = (field) => fleet.runs.map((run, i) => ({ x: i + 1, y: run[field] })).filter((p) => p.y !== null);
  const colours = (field) => fleet.runs.filter((run) => run[field] !== null).map((run) => (run.passed ? '#2f6fbf' : run.running ? RUNNING : FAILED));
  const chartNote = document.getElementById('axis-note');
  new Chart(document.getElementById('fleet-plot'), {
    type: 'scatter',
    data: {
      datasets: [
        { label: 'median', data: points('median_s'), pointStyle: 'circle', pointRadius: 4,
          backgroundColor: colours('median_s'), borderColor: colours('median_s') },
        { label: '95th percentile', data: points('p95_s'), pointStyle: 'line', pointRadius: 7, borderWidth: 2,
          backgroundColor: colours('p95_s'), borderColor: colours('p95_s') },
      ],
    },
    plugins: [Page.axisBreak(chartNote)],
    options: {
      animation: false,
      maintainAspectRatio: false,
      scales: {
        // Each run named under its point (its row's number with it), as far as the axis has room.
        x: { type: 'linear', min: 0.5, max: fleet.runs.length + 0.5, title: { display: true, text: 'run (row #)' },
             ticks: { precision: 0, stepSize: 1, autoSkip: true, maxRotation: 60,
                      callback: (value) => (Number.isInteger(value) && fleet.runs[value - 1]
                        ? '#' + value + ' ' + fleet.runs[value - 1].title : '') } },
        y: { title: { display: true, text: 'boot time (s)' } },
      },
      plugins: {
        legend: { labels: { usePointStyle: true } },
        tooltip: {
          callbacks: {
            title: (items) => '#' + items[0].raw.x + ' ' + fleet.runs[items[0].raw.x - 1].title,
            label: (item) => item.dataset.label + ': ' + Page.seconds(item.raw.y),
          },
        },
      },
      onClick: (event, elements) => {
        if (!elements.length) return;
        const row = rowOf(elements[0].element.$context.raw.x - 1);
        row.scrollIntoView({ block: 'center' });
        row.classList.add('found');
        setTimeout(() => row.classList.remove('found'), 2000);
      },
    },
  });

  // Sorting: a click on a heading sorts by its column, a second click the
  // other way; grouped runs are sorted within their group, under its heading.
  const table = document.getElementById('run-table');
  let sortedBy = 0;
  let ascending = true;
  table.querySelectorAll('th[data-sort]').forEach((th) => {
    th.addEventListener('click', () => {
      const column = th.cellIndex;
      ascending = sortedBy === column ? !ascending : true;
      sortedBy = column;
      const numeric = th.dataset.sort === 'number';
      const key = (row) => row.cells[column].dataset.key;
      const order = (a, b) => {
        let by;
        if (numeric) {
          const x = key(a) === '' ? Infinity : Number(key(a));
          const y = key(b) === '' ? Infinity : Number(key(b));
          by = x - y;
        } else {
          by = key(a).localeCompare(key(b));
        }
        return ascending ? by : -by;
      };
      for (const body of table.tBodies) {
        const rows = Array.from(body.rows).filter((row) => !row.classList.contains('group-head'));
        rows.sort(order);
        for (const row of rows) body.appendChild(row);
      }
      table.querySelectorAll('th').forEach((h) => h.removeAttribute('aria-sort'));
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    });
  });

  Page.drawn(fleet.runs.length + ' runs');
})();
