// The Downloads view and automatic updates of installed games.

function downloadRow(p) {
  const g = game(p.id);
  const title = g ? g.title : p.id;
  const total = Number(p.total) || 0;
  const pct = total > 0 ? Math.min(100, (Number(p.received) || 0) / total * 100) : 0;
  let bar = pct;
  let label;
  let button = '';
  if (p.phase === 'extract') {
    bar = 100;
    label = 'Installing…';
  } else if (p.phase === 'done') {
    bar = 100;
    label = 'Ready to play';
    button = `<button class="btn play" data-act="play" data-id="${esc(p.id)}">Play</button>`;
  } else if (p.phase === 'error') {
    label = 'Failed: ' + (p.message || '');
    button = `<button class="btn ghost" data-act="install" data-id="${esc(p.id)}">Retry</button>`;
  } else {
    label = 'Downloading · ' + mb(p.received) + ' of ' + mb(p.total);
  }
  return `<div class="dl-item ${esc(p.phase)}" data-id="${esc(p.id)}">` +
    coverImg(g || { id: p.id }, 'dl-cover') +
    `<div class="dl-main"><div class="dl-title">${esc(title)}</div>` +
    `<div class="bar"><i style="width:${bar.toFixed(1)}%"></i></div>` +
    `<div class="dl-label">${esc(label)}</div></div>${button}</div>`;
}

// Records a game's latest install progress. Downloads lists games in the
// order they first appeared, which the keys of `progress` cannot keep: an
// object puts ids made only of digits first.
function setProgress(p) {
  const id = String(p.id);
  if (!Object.prototype.hasOwnProperty.call(progress, id)) progressOrder.push(id);
  progress[id] = p;
}

function progressEntries() {
  return progressOrder.filter((id) => Object.prototype.hasOwnProperty.call(progress, id)).map((id) => progress[id]);
}

function renderDownloads() {
  const list = $('#dl-list');
  const entries = progressEntries();
  const empty = $('#dl-empty');
  if (empty) empty.hidden = entries.length > 0;
  if (list) list.innerHTML = entries.map(downloadRow).join('');
}

function autoUpdateGames() {
  const busy = new Set(state.busy || []);
  for (const g of catalog.games || []) {
    if (!g.open_source || g.gog || g.local || !installed(g.id)) continue;
    if (state.installed[g.id].version === g.version) continue;
    if (installing(g.id) || busy.has(g.id) || playingNow === g.id) continue;
    runSafely(startInstall, g.id);
  }
}
