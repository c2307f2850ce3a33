// Games added from this PC and their GOG achievements.

// The six achievements every game added from this PC gets (the catalog's
// open-source games carry the same); rule values are minutes for playtime.
const GENERIC_ACH = [
  { id: 'first_launch', title: 'Welcome Aboard', description: 'Launch the game for the first time.', rule: { type: 'sessions', value: 1 }, rarity: 'common' },
  { id: 'hour_one', title: 'Getting Into It', description: 'Play for 1 hour.', rule: { type: 'playtime', value: 60 }, rarity: 'common' },
  { id: 'sessions_ten', title: 'Regular', description: 'Play 10 sessions.', rule: { type: 'sessions', value: 10 }, rarity: 'uncommon' },
  { id: 'hours_ten', title: 'Hooked', description: 'Play for 10 hours.', rule: { type: 'playtime', value: 600 }, rarity: 'uncommon' },
  { id: 'days_seven', title: 'A Week In', description: 'Play on 7 different days.', rule: { type: 'days', value: 7 }, rarity: 'rare' },
  { id: 'hours_fifty', title: 'Devoted', description: 'Play for 50 hours.', rule: { type: 'playtime', value: 3000 }, rarity: 'epic' },
];

// The name the add-a-game dialog suggests for a picked program file.
function exeNameSuggestion(path) {
  const file = String(path || '').split(/[\\/]/).pop();
  return file.replace(/\.exe$/i, '').replace(/[_-]+/g, ' ');
}

function addLocalGame() {
  const modal = openModal('add-game');
  if (!modal) return;
  const sheet = $('.sheet', modal);
  sheet.innerHTML = '<h2>Add a game from this PC</h2>' +
    '<p class="muted">Pick any game you already have (GOG, Epic, a CD, anything). Halcyon will launch it and ' +
    'track your play time and achievements.</p>' +
    '<div class="row-form"><input id="ag-path" readonly placeholder="The game\'s .exe">' +
    '<button class="btn ghost" id="ag-browse">Browse…</button></div>' +
    '<label for="ag-name">Name</label><input id="ag-name" maxlength="60" spellcheck="false">' +
    '<p id="ag-msg" class="form-msg"></p>' +
    '<div class="actions"><button class="btn ghost" id="ag-cancel">Cancel</button>' +
    '<button class="btn" id="ag-add">Add to library</button></div>';
  const path = $('#ag-path', sheet);
  const name = $('#ag-name', sheet);
  const msg = $('#ag-msg', sheet);
  $('#ag-browse', sheet).onclick = async () => {
    let chosen = null;
    try {
      chosen = await invoke('pick_exe');
    } catch {
      return;
    }
    if (!chosen) return;
    path.value = chosen;
    if (!name.value) name.value = exeNameSuggestion(chosen).slice(0, 60);
    formMsg(msg, '', '');
  };
  $('#ag-cancel', sheet).onclick = () => closeModal('add-game');
  const add = $('#ag-add', sheet);
  add.onclick = async () => {
    if (!path.value) {
      formMsg(msg, "Choose the game's .exe first.", 'bad');
      return;
    }
    // The host checks the file before it adds the game.
    formMsg(msg, 'Checking the file…', '');
    add.disabled = true;
    let id;
    try {
      id = await invoke('add_local_game', { path: path.value, title: name.value });
    } catch (e) {
      formMsg(msg, errText(e), 'bad');
      return;
    } finally {
      add.disabled = false;
    }
    closeModal('add-game');
    await refreshState().catch(() => {});
    libSelected = id;
    show('library');
    const g = game(id);
    toast(((g && g.title) || name.value || exeNameSuggestion(path.value)) + ' added to your library');
  };
}

// ---- GOG achievements of games added from this PC

// Unlock counts and achievement rows found anywhere in GOG Galaxy's piece
// values. unlocked and total are null when nothing matched.
function gogAchSummary(pieces) {
  let unlocked = null;
  let total = null;
  const list = [];
  const UNLOCK_KEYS = ['unlocked', 'dateUnlocked', 'unlockDate', 'date_unlocked'];
  const walk = (v) => {
    if (Array.isArray(v)) {
      v.forEach(walk);
      return;
    }
    if (v === null || typeof v !== 'object') return;
    for (const [k, x] of Object.entries(v)) {
      if (typeof x !== 'number') continue;
      const key = k.toLowerCase();
      if (key.includes('unlock')) unlocked = x;
      else if (key.includes('all') || key.includes('total')) total = x;
    }
    const name = [v.name, v.title, v.displayName].find((x) => x !== undefined && x !== null && x !== '');
    if (typeof name === 'string' && UNLOCK_KEYS.some((k) => Object.prototype.hasOwnProperty.call(v, k))) {
      list.push({ name, description: v.description || '', unlocked: UNLOCK_KEYS.some((k) => !!v[k]) });
    }
    for (const x of Object.values(v)) if (x !== null && typeof x === 'object') walk(x);
  };
  for (const piece of pieces || []) walk(piece && piece.value);
  if (list.length) {
    unlocked = list.filter((a) => a.unlocked).length;
    total = list.length;
  }
  return { unlocked, total, list };
}

// The GOG entry whose product id is `product`, from the GOG list or a search.
async function findGogEntry(product, name) {
  const known = gogGames || [];
  const same = (x) => x && x.gog && String(x.gog.id) === product;
  const hit = known.find(same);
  if (hit) return hit;
  try {
    const res = await fetch(storeUrl() + '/gog?q=' + encodeURIComponent(name));
    const data = await res.json();
    return ((data && data.games) || []).find(same) || null;
  } catch {
    return null;
  }
}

async function fillGogLocal(g) {
  const slotFor = () => {
    const s = $('#lib-gog');
    return s && s.dataset.id === g.id ? s : null;
  };
  let info;
  try {
    info = await invoke('gog_info', { id: g.id });
  } catch {
    return;
  }
  if (!info || info.product == null || !slotFor()) return;
  if (!gogCovers[g.id]) {
    const entry = await findGogEntry(String(info.product), info.name || g.title || '');
    const cover = entry && safeUrl(entry.cover);
    if (cover) {
      gogCovers[g.id] = cover;
      writeJson(KEYS.gogCovers, gogCovers);
      injectLocal();
      renderLibrary();
      return;
    }
  }
  const slot = slotFor();
  if (!slot) return;
  const sum = gogAchSummary(info.pieces);
  let body;
  if (info.galaxy === false) {
    body = '<p class="muted">Install GOG Galaxy and sign in: GOG records achievements through it, and Halcyon ' +
      'reads them from there.</p>';
  } else if (sum.total) {
    const got = sum.unlocked || 0;
    body = `<p>${got} of ${sum.total} unlocked</p>` +
      `<div class="bar"><i style="width:${Math.round(100 * got / sum.total)}%"></i></div>` +
      (sum.list.length ? '<div class="gog-ach">' + sum.list.map((a) =>
        `<div class="gog-a${a.unlocked ? ' on' : ''}"><b>${esc(a.name)}</b><span class="muted">${esc(a.description)}</span></div>`)
        .join('') + '</div>' : '');
  } else {
    body = `<p class="muted">No GOG achievements recorded for ${esc(info.name || g.title)} yet. ` +
      'Play it once with GOG Galaxy running.</p>';
  }
  slot.innerHTML = `<section class="card gog-panel"><h3>GOG achievements</h3>${body}</section>`;
}
