// A run's page: its plots drawn from the run's data with Chart.js, and
// every cycle in a paged table. The boot-time line is decimated by Chart.js
// (min-max: every slow or fast spike stays visible); the failed cycles are a
// scatter dataset of their own, which Chart.js never decimates, so none is
// ever dropped.
(function () {
  'use strict';
  const run = Page.data;
  const outcomeByIndex = new Map(run.outcomes.map((o) => [o.index, o]));
  const outcomeName = (index) => (outcomeByIndex.get(index) || { name: 'outcome ' + index }).name;
  const styleOf = (index) => Page.styleOf(outcomeName(index));
  const failedIndex = new Set(run.outcomes.filter((o) => o.failed).map((o) => o.index));
  const seconds = Page.seconds;

  // The timed cycles, in cycle order, for the line and the statistics.
  const count = run.cycle.length;
  const boots = [];
  let slowest = 0;
  for (let i = 0; i < count; i++) {
    if (run.boot_ms[i] === null) continue;
    const y = run.boot_ms[i] / 1000;
    boots.push({ x: run.cycle[i], y: y, o: run.outcome[i] });
    if (y > slowest) slowest = y;
  }
  // Failed cycles without a boot time (a boot that never showed a prompt) sit
  // on a line above the slowest boot.
  const unknownY = boots.length ? slowest * 1.08 : 1;

  // The median of the `size` timed boots around each one: a sorted window
  // kept in a typed array, where insertion and removal are a memmove.
  function rollingMedian(points, size) {
    const half = (size - 1) >> 1;
    const sorted = new Float64Array(size + 1);
    let used = 0;
    const find = (v) => {
      let lo = 0;
      let hi = used;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (sorted[mid] < v) lo = mid + 1; else hi = mid;
      }
      return lo;
    };
    const out = new Array(points.length);
    let from = 0;
    let to = 0;
    for (let i = 0; i < points.length; i++) {
      const lo = Math.max(0, i - half);
      const hi = Math.min(points.length, i + half + 1);
      for (; to < hi; to++) {
        const at = find(points[to].y);
        sorted.copyWithin(at + 1, at, used++);
        sorted[at] = points[to].y;
      }
      for (; from < lo; from++) {
        const at = find(points[from].y);
        sorted.copyWithin(at, at + 1, used--);
      }
      out[i] = { x: points[i].x, y: used % 2 ? sorted[used >> 1] : (sorted[used / 2 - 1] + sorted[used / 2]) / 2 };
    }
    return out;
  }
  const medianWindow = Math.max(5, Math.min(501, Math.round(boots.length / 50) | 1));

  const datasets = [];
  for (const outcome of run.outcomes) {
    if (!outcome.failed) continue;
    const points = [];
    for (let i = 0; i < count; i++) {
      if (run.outcome[i] !== outcome.index) continue;
      const unknown = run.boot_ms[i] === null;
      points.push({ x: run.cycle[i], y: unknown ? unknownY : run.boot_ms[i] / 1000, o: outcome.index, unknown: unknown });
    }
    if (!points.length) continue;
    const style = styleOf(outcome.index);
    datasets.push({
      role: 'failed', type: 'scatter', label: outcome.name + ' (' + points.length + ')', data: points,
      backgroundColor: style.color, borderColor: '#1d2430', borderWidth: 1, pointStyle: style.shape,
      pointRadius: 7, pointHoverRadius: 9, order: 0,
    });
  }
  datasets.push({
    role: 'boot', label: 'boot time', data: boots, borderColor: '#2f6fbf', backgroundColor: '#2f6fbf',
    borderWidth: 1, pointRadius: boots.length > 300 ? 0 : 2.5, pointHoverRadius: 4, order: 3,
  });
  // A rolling median over a window as long as the run says nothing.
  if (boots.length >= 2 * medianWindow) {
    datasets.push({
      role: 'median', label: 'rolling median (' + medianWindow + ' cycles)', data: rollingMedian(boots, medianWindow),
      borderColor: '#1d2430', borderWidth: 2, pointRadius: 0, order: 1,
    });
  }
  // A level across the whole run: the mean, and the longest boot a cycle may
  // take before it fails (--max-boot-time).
  const level = (role, label, y, colour, dash) => ({
    role: role, label: label, data: [{ x: boots[0].x, y: y }, { x: boots[boots.length - 1].x, y: y }],
    borderColor: colour, borderDash: dash, borderWidth: 1.5, pointRadius: 0, order: 2,
  });
  if (run.mean_s !== null && boots.length) {
    datasets.push(level('mean', 'mean ' + seconds(run.mean_s), run.mean_s, '#7a8594', [6, 4]));
  }
  if (run.max_boot_s !== null && boots.length) {
    datasets.push(level('limit', 'slow-boot limit ' + seconds(run.max_boot_s), run.max_boot_s, '#b08900', [2, 3]));
  }

  const canvas = document.getElementById('boot-plot');
  const axisNote = document.createElement('p');
  axisNote.id = 'axis-note';
  axisNote.className = 'hint';
  canvas.parentElement.before(axisNote);
  const plot = new Chart(canvas, {
    type: 'line',
    data: { datasets: datasets },
    plugins: [Page.axisBreak(axisNote)],
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      maintainAspectRatio: false,
      interaction: { mode: 'nearest', axis: 'xy', intersect: false },
      scales: {
        x: { type: 'linear', title: { display: true, text: 'cycle' }, ticks: { precision: 0 } },
        y: { type: 'linear', title: { display: true, text: 'boot time (s)' } },
      },
      plugins: {
        decimation: { enabled: true, algorithm: 'min-max' },
        legend: { labels: { usePointStyle: true } },
        tooltip: {
          callbacks: {
            title: (items) => 'cycle ' + items[0].raw.x,
            label: (item) => {
              const p = item.raw;
              const role = item.dataset.role;
              if (role === 'mean' || role === 'median' || role === 'limit') {
                return item.dataset.label + ': ' + seconds(p.y);
              }
              const time = p.unknown ? 'no boot time' : seconds(p.y);
              const reason = run.reasons[String(p.x)];
              return time + ', ' + outcomeName(p.o) + (reason ? ': ' + reason : '');
            },
          },
        },
      },
    },
  });

  // Zoom: drag across the plot to show that range of cycles.
  const band = document.getElementById('zoom-band');
  let dragFrom = null;
  const xOf = (event) => event.clientX - canvas.getBoundingClientRect().left;
  canvas.addEventListener('mousedown', (event) => {
    const x = xOf(event);
    if (x < plot.chartArea.left || x > plot.chartArea.right) return;
    dragFrom = x;
    band.style.left = x + 'px';
    band.style.width = '0px';
    band.style.display = 'block';
  });
  canvas.addEventListener('mousemove', (event) => {
    if (dragFrom === null) return;
    const x = Math.max(plot.chartArea.left, Math.min(plot.chartArea.right, xOf(event)));
    band.style.left = Math.min(dragFrom, x) + 'px';
    band.style.width = Math.abs(x - dragFrom) + 'px';
  });
  window.addEventListener('mouseup', (event) => {
    if (dragFrom === null) return;
    const x = Math.max(plot.chartArea.left, Math.min(plot.chartArea.right, xOf(event)));
    band.style.display = 'none';
    const from = dragFrom;
    dragFrom = null;
    if (Math.abs(x - from) < 5) return;
    const a = plot.scales.x.getValueForPixel(Math.min(from, x));
    const b = plot.scales.x.getValueForPixel(Math.max(from, x));
    plot.options.scales.x.min = Math.floor(a);
    plot.options.scales.x.max = Math.ceil(b);
    plot.update();
  });
  const showAll = () => {
    delete plot.options.scales.x.min;
    delete plot.options.scales.x.max;
    plot.update();
  };
  canvas.addEventListener('dblclick', showAll);
  document.getElementById('zoom-reset').addEventListener('click', showAll);

  // The histogram of boot times, the failed cycles' part stacked on top.
  // Its bins come with the data (Freedman-Diaconis); with too few boots
  // the page has no histogram, and says why.
  const histogram = document.getElementById('boot-histogram');
  if (histogram) {
    let low = Infinity;
    for (const p of boots) if (p.y < low) low = p.y;
    const bins = run.histogram_bins;
    const width = Math.max((slowest - low) / bins, 0.001);
    const ok = new Array(bins).fill(0);
    const failed = new Array(bins).fill(0);
    for (const p of boots) {
      const bin = Math.min(bins - 1, Math.floor((p.y - low) / width));
      (failedIndex.has(p.o) ? failed : ok)[bin]++;
    }
    const labels = ok.map((_, i) => (low + (i + 0.5) * width).toFixed(2));
    const range = (i) => seconds(low + i * width) + ' to ' + seconds(low + (i + 1) * width);
    new Chart(histogram, {
      type: 'bar',
      data: {
        labels: labels,
        datasets: [
          { label: 'boots', data: ok, backgroundColor: '#2f6fbf' },
          { label: 'failed cycles', data: failed, backgroundColor: '#d62828' },
        ],
      },
      options: {
        animation: false,
        maintainAspectRatio: false,
        barPercentage: 1,
        categoryPercentage: 0.95,
        plugins: { tooltip: { callbacks: { title: (items) => range(items[0].dataIndex) } } },
        scales: {
          x: { stacked: true, title: { display: true, text: 'boot time (s), middle of each of ' + bins + ' bins' },
               ticks: { maxRotation: 0, autoSkipPadding: 16 } },
          y: { stacked: true, beginAtZero: true, title: { display: true, text: 'cycles' }, ticks: { precision: 0 } },
        },
      },
    });
  }

  // Every cycle, a page of rows at a time; the filter keeps the failed ones.
  const PAGE_ROWS = 50;
  const allRows = Array.from({ length: count }, (_, i) => i);
  const failedRows = allRows.filter((i) => failedIndex.has(run.outcome[i]));
  const body = document.querySelector('#cycle-table tbody');
  const failedOnly = document.getElementById('failed-only');
  let pageAt = 0;
  const rows = () => (failedOnly.checked ? failedRows : allRows);
  const pages = () => Math.max(1, Math.ceil(rows().length / PAGE_ROWS));
  function showCycles() {
    const shown = rows();
    pageAt = Math.max(0, Math.min(pageAt, pages() - 1));
    body.textContent = '';
    for (const i of shown.slice(pageAt * PAGE_ROWS, (pageAt + 1) * PAGE_ROWS)) {
      const tr = body.insertRow();
      const name = outcomeName(run.outcome[i]);
      tr.className = name;
      // The page keeps the reasons of the first failed cycles only.
      let reason = run.reasons[String(run.cycle[i])];
      if (reason === undefined) {
        reason = failedIndex.has(run.outcome[i]) && failedRows.length > run.reasons_kept ? 'in the JSON report' : '';
      }
      for (const text of [String(run.cycle[i]), name, run.boot_ms[i] === null ? '-' : seconds(run.boot_ms[i] / 1000),
                          reason]) {
        tr.insertCell().textContent = text;
      }
    }
    document.getElementById('page-number').textContent = 'page ' + (pageAt + 1) + ' of ' + pages() + ' (' +
      shown.length + (failedOnly.checked ? ' failed' : '') + ' cycles)';
  }
  const turn = (to) => () => { pageAt = to(); showCycles(); };
  document.getElementById('first-page').addEventListener('click', turn(() => 0));
  document.getElementById('previous-page').addEventListener('click', turn(() => pageAt - 1));
  document.getElementById('next-page').addEventListener('click', turn(() => pageAt + 1));
  document.getElementById('last-page').addEventListener('click', turn(() => pages() - 1));
  failedOnly.addEventListener('change', turn(() => 0));
  document.getElementById('go-to-cycle').addEventListener('change', (event) => {
    const wanted = Number(event.target.value);
    const shown = rows();
    let at = 0;
    while (at < shown.length && run.cycle[shown[at]] < wanted) at++;
    pageAt = Math.floor(Math.min(at, shown.length - 1) / PAGE_ROWS);
    showCycles();
  });
  showCycles();

  Page.drawn(count + ' cycles');
})();
