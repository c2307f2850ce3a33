// Achievements and play time: rule evaluation, synchronisation and pop-ups,
// play sessions, the save-stamp poll, the achievement grids and the library's
// progress panels.

const ACH_POPUPS_MAX = 4;
const ACH_POPUP_GAP_MS = 1600;
// Sessions this short are kept in the play log but not reported to the account.
const REPORT_MIN_SECONDS = 5;
const RARITIES = ['common', 'uncommon', 'rare', 'epic'];

let saveStamps = {};   // game id -> last save stamp seen since the game started

function achKey(id, achId) {
  return id + ':' + achId;
}

function achList(g) {
  return g && Array.isArray(g.achievements)
    ? g.achievements.filter((a) => a && typeof a === 'object' && typeof a.id === 'string') : [];
}

// The ids of a game's achievements unlocked here.
function myAch(id) {
  const prefix = id + ':';
  return [...achDone].filter((k) => k.startsWith(prefix)).map((k) => k.slice(prefix.length));
}

function saveAchDone() {
  writeJson(KEYS.ach, [...achDone]);
}

function savePlayLog() {
  writeJson(KEYS.play, playLog);
}

function logEntry(id) {
  let e = own(playLog, id) ? playLog[id] : null;
  if (!e || typeof e !== 'object') e = playLog[id] = { s: 0, n: 0, days: [] };
  if (!(Number(e.s) >= 0)) e.s = 0;
  if (!(Number(e.n) >= 0)) e.n = 0;
  if (!Array.isArray(e.days)) e.days = [];
  return e;
}

// A game added from this PC, whether or not the catalog holds its entry just now.
function localGame(id) {
  const g = game(id);
  const rec = (state.installed || {})[id];
  return !!((g && g.local) || (rec && rec.local));
}

// ---- evaluation

// The account's recorded seconds for a game, or null when it has no record.
function accountSeconds(id) {
  const rows = me && me.stats && Array.isArray(me.stats.playtime) ? me.stats.playtime : [];
  const row = rows.find((r) => r && r.game === id);
  return row ? Number(row.seconds) || 0 : null;
}

// The play-log source of a "playtime" game.
function playStats(id) {
  const log = own(playLog, id) && playLog[id] && typeof playLog[id] === 'object' ? playLog[id] : {};
  let seconds = Math.max(Number(log.s) || 0, accountSeconds(id) || 0);
  if (playingNow === id && playStart) seconds += Math.max(0, (Date.now() - playStart) / 1000);
  return {
    found: true,
    minutes: seconds / 60,
    sessions: Number(log.n) || 0,
    days: Array.isArray(log.days) ? log.days.length : 0,
  };
}

function countWhere(list, test) {
  return list.reduce((n, x) => n + (test(x) ? 1 : 0), 0);
}

// The ids of g's achievements whose rules hold for the source p, in
// definition order. A save source (it has maps) only meets save rules and the
// play log only play-log rules.
function evaluate(g, p) {
  if (!g || !p || !p.found) return [];
  const total = g.levels_total != null && Number.isFinite(Number(g.levels_total)) ? Number(g.levels_total) : 35;
  const fromSave = Array.isArray(p.maps);
  const maps = fromSave ? p.maps.filter((m) => m && m.map >= 1 && m.map <= total) : [];
  const done = countWhere(maps, (m) => m.time > 0);
  const gold = countWhere(maps, (m) => m.medal >= 3);
  const author = countWhere(maps, (m) => m.medal >= 4);
  const runs = maps.reduce((n, m) => n + (Number(m.count) || 0), 0);
  const shardList = Array.isArray(p.shards) ? p.shards : [];
  let shards = 0;
  for (let i = 1; i <= total && i < shardList.length; i++) shards += Number(shardList[i]) || 0;
  if (g.levels_total != null) gameStats[g.id] = { done, gold, shards, total };
  const story = Number(p.story) || 0;
  const figures = fromSave
    ? { levels: done, gold, author, runs, shards }
    : { playtime: Number(p.minutes) || 0, sessions: Number(p.sessions) || 0, days: Number(p.days) || 0 };
  const holds = (rule) => {
    if (!rule || typeof rule !== 'object') return false;
    const value = Number(rule.value);
    // bit `value` of the story mask (no bit beyond 31 is ever set)
    if (rule.type === 'story') return fromSave && Number.isInteger(value) && value >= 0 && Math.floor(story / 2 ** value) % 2 === 1;
    return own(figures, rule.type) && figures[rule.type] >= value;
  };
  return achList(g).filter((a) => holds(a.rule)).map((a) => a.id);
}

// ---- synchronisation

function popUpAchievements(list) {
  list.slice(0, ACH_POPUPS_MAX).forEach((a, i) => {
    const show = () => notify({
      kind: 'achievement', title: a.title, body: a.description, icon: ruleIcon(a.rule && a.rule.type) || null,
    });
    if (i === 0) show();
    else setTimeout(show, i * ACH_POPUP_GAP_MS);
  });
}

// Brings every catalog game with achievements and a progress source up to
// date, in catalog order. Quiet runs unlock without pop-ups and report every
// game's whole list.
async function syncAchievements(opts) {
  const quiet = !!(opts && opts.quiet);
  for (const g of (catalog.games || []).slice()) {
    const defs = achList(g);
    if (!defs.length || !g.progress_reader) continue;
    let p = null;
    if (g.progress_reader === 'playtime') {
      if (own(playLog, g.id) || playingNow === g.id) p = playStats(g.id);
    } else {
      try {
        p = await invoke('read_progress', { id: g.id, reader: g.progress_reader });
      } catch {
        p = null;
      }
    }
    const now = evaluate(g, p);
    // Fresh keys join the set before the next wait, so overlapping runs pop
    // each achievement once.
    const fresh = now.filter((id) => !achDone.has(achKey(g.id, id)));
    for (const id of fresh) achDone.add(achKey(g.id, id));
    if (fresh.length) {
      saveAchDone();
      if (!quiet) popUpAchievements(fresh.map((id) => defs.find((a) => a.id === id)));
    }
    if (token() && !localGame(g.id) && now.length && (fresh.length || quiet)) {
      api('/achievements', { method: 'POST', json: { game: g.id, unlocked: now } }).catch(() => {});
    }
  }
}

// ---- sessions

// After the base play, only when it started the game: one session on
// today's UTC date, then a synchronisation.
extend('play', async (started, id) => {
  if (started !== true) return started;
  playingNow = id;
  updateHeroMotion();
  playStart = Date.now();
  delete saveStamps[id];
  const entry = logEntry(id);
  entry.n += 1;
  const day = new Date(playStart).toISOString().slice(0, 10);
  if (!entry.days.includes(day)) entry.days.push(day);
  savePlayLog();
  runSafely(heartbeat);
  await syncAchievements();
  return started;
});

async function onGameExit(payload) {
  if (!payload || typeof payload.id !== 'string') return;
  const id = payload.id;
  const seconds = Math.max(0, Math.floor(Number(payload.seconds) || 0));
  logEntry(id).s += seconds;
  savePlayLog();
  playingNow = null;
  updateHeroMotion();
  playStart = 0;
  runSafely(heartbeat);
  // The session's seconds are in the log now; no running time is added for it.
  runSafely(syncAchievements);
  invoke('cloud_sync', { id })
    .then((word) => {
      if (word === 'uploaded') toast('Saved to the cloud', 2500);
    })
    .catch(() => {});
  if (token() && !localGame(id) && seconds > REPORT_MIN_SECONDS) {
    try {
      await api('/playtime', { method: 'POST', json: { game: id, seconds } });
    } catch {
      // a session that did not reach the account is not sent again
    }
  }
  try {
    await syncAchievements();
  } catch (e) {
    console.error(e);
  }
  if (token()) {
    try {
      me = await api('/me');
    } catch {
      // keep the account as it was
    }
  }
  rerender();
}

// Every second while a game with its own save reader runs: a new save stamp
// means the game wrote, so achievements are checked at once. The first stamp
// after a start only primes the poll.
async function pollSaveStamp() {
  const id = playingNow;
  if (!id) return;
  const g = game(id);
  if (!g || !g.progress_reader || g.progress_reader === 'playtime') return;
  let stamp = 0;
  try {
    stamp = Number(await invoke('save_stamp', { id })) || 0;
  } catch {
    stamp = 0;
  }
  const seen = own(saveStamps, id);
  const before = saveStamps[id];
  saveStamps[id] = stamp;
  if (stamp !== 0 && seen && before !== stamp) await syncAchievements();
}

// ---- durations

function hours(s) {
  const n = Number(s) || 0;
  return n >= 3600 ? (n / 3600).toFixed(1) + ' h' : Math.max(1, Math.round(n / 60)) + ' min';
}

// ---- grids and panels

function achievementsHtml(g, unlockedIds) {
  const unlocked = new Set(unlockedIds || []);
  return '<div class="ach-grid">' + achList(g).map((a) => {
    const on = unlocked.has(a.id);
    const rarity = RARITIES.includes(a.rarity) ? a.rarity : 'common';
    return `<div class="ach-tile r-${rarity}${on ? ' on' : ''}">` +
      `<span class="ach-ic">${ruleIcon(a.rule && a.rule.type)}</span>` +
      `<div class="ach-text"><b>${esc(a.title)}</b><small>${esc(a.description)}</small></div></div>`;
  }).join('') + '</div>';
}

function percentOf(part, whole) {
  return whole > 0 ? Math.max(0, Math.min(100, part / whole * 100)) : 0;
}

function libraryPanelsHtml(g) {
  const defs = achList(g);
  let html = '';
  const st = own(gameStats, g.id) ? gameStats[g.id] : null;
  if (st) {
    html += '<section class="ach-panel" id="lib-progress"><div class="panel-head"><h3>Progress</h3>' +
      `<span class="panel-figure">${Math.round(percentOf(st.done, st.total))}%</span></div>` +
      `<div class="bar thin"><i style="width:${percentOf(st.done, st.total).toFixed(1)}%"></i></div>` +
      `<p class="muted">${st.done} of ${st.total} levels cleared · ${st.gold} gold · ${st.shards} of ${st.total * 3} shards</p>` +
      '</section>';
  }
  const mine = new Set(myAch(g.id));
  const got = countWhere(defs, (a) => mine.has(a.id));
  const recorded = accountSeconds(g.id);
  const figure = got + ' of ' + defs.length + (recorded != null ? ' · ' + hours(recorded) + ' played' : '');
  html += '<section class="ach-panel" id="lib-ach"><div class="panel-head"><h3>Achievements</h3>' +
    `<span class="panel-figure">${esc(figure)}</span></div>` +
    `<div class="bar thin"><i style="width:${percentOf(got, defs.length).toFixed(1)}%"></i></div>` +
    achievementsHtml(g, [...mine]) + '</section>';
  return html;
}

// The library's progress and achievement panels, at the top of the detail body.
extend('renderLibrary', () => {
  const g = libSelected != null ? game(libSelected) : null;
  if (!g || !achList(g).length) return;
  const body = $('#lib-detail .lib-body');
  if (body) body.insertAdjacentHTML('afterbegin', libraryPanelsHtml(g));
});

// The store page's achievements, after the rest of its main column
// (`#game-main`, or the game view itself while the page has no such column).
extend('openGame', (_, id) => {
  const g = game(id);
  const defs = achList(g);
  if (!g || g.gog || !defs.length) return;
  const column = $('#game-main') || $('#view-game');
  if (!column) return;
  column.insertAdjacentHTML('beforeend', `<section class="game-ach"><h2>Achievements · ${defs.length}</h2>` +
    achievementsHtml(g, myAch(g.id)) + '</section>');
});
