// The action button every game shows, the Library view, the two-click
// uninstall and cover placeholders.

// Whether the page has an install of the game under way.
function installing(id) {
  const p = progress[id];
  return !!p && p.phase !== 'done' && p.phase !== 'error';
}

function actionButton(g, size) {
  const cls = size ? ' ' + size : '';
  const id = esc(g.id);
  if (g.gog) {
    const was = g.discount && g.base_price != null ? '<s>$' + esc(g.base_price) + '</s> ' : '';
    return `<button class="btn${cls}" data-act="site" data-id="${id}" data-url="${esc(webUrl(g.gog.url))}">` +
      `Buy on GOG · ${was}${esc(gogPrice(g))}</button>`;
  }
  if (installing(g.id)) {
    return `<button class="btn ghost${cls}" data-act="downloads" data-id="${id}">Installing…</button>`;
  }
  const loan = lentOut(g.id);
  if (loan && !isCeo()) {
    return `<button class="btn ghost${cls}" disabled>Lent to ${esc(loan.display_name || loan.username)}</button>`;
  }
  const mine = owns(g);
  if (mine && installed(g.id)) {
    return `<button class="btn play${cls}" data-act="play" data-id="${id}">Play</button>`;
  }
  if (mine) {
    if (!released(g)) {
      return `<button class="btn ghost${cls}" disabled>In your library · ${esc(dateText(g.release_date))}</button>`;
    }
    return `<button class="btn${cls}" data-act="install" data-id="${id}">Install</button>`;
  }
  const label = (g.status === 'preorder' ? 'Pre-purchase · ' : 'Buy · ') + priceText(g);
  return `<button class="btn${cls}" data-act="buy" data-id="${id}">${esc(label)}</button>`;
}

function libraryGames() {
  const field = $('#lib-search');
  const q = (field ? field.value : '').toLowerCase();
  return (catalog.games || []).filter((g) => !g.gog &&
    (owns(g) || installed(g.id) || !!lentOut(g.id)) &&
    String(g.title || '').toLowerCase().includes(q));
}

// A game's cover, or a placeholder with the title's first letter when it has
// none or it fails to load (see onCoverError).
function coverImg(g, cls) {
  const letter = esc(Array.from(String(g.title || g.id || '?').trim())[0] || '?');
  const cover = safeUrl(g.cover);
  return cover
    ? `<img class="${cls}" src="${esc(cover)}" alt="" loading="lazy" data-letter="${letter}">`
    : `<span class="${cls} ph">${letter}</span>`;
}

const renderLibrary = extensible('renderLibrary', () => {
  const list = libraryGames();
  if (!list.some((g) => g.id === libSelected)) libSelected = list.length ? list[0].id : null;
  const items = $('#lib-items');
  if (items) {
    items.innerHTML = (list.length ? list.map((g) =>
      `<div class="lib-item${g.id === libSelected ? ' on' : ''}" data-lib="${esc(g.id)}">` +
      coverImg(g, 'lib-cover') +
      `<span class="lib-name">${esc(g.title)}</span>` +
      (installed(g.id) ? '<span class="dot" title="Installed"></span>' : '') +
      '</div>').join('') : '<p class="muted lib-none">No games yet.</p>') +
      '<button class="btn ghost lib-add" data-act="add-local">+ Add a game from this PC</button>';
  }
  const detail = $('#lib-detail');
  if (!detail) return;
  const g = libSelected != null ? game(libSelected) : null;
  if (!g) {
    detail.innerHTML = '<div class="lib-empty"><h2>Your library is empty</h2>' +
      '<p class="muted">Free games and the games you buy show up here.</p>' +
      '<button class="btn" data-act="store">Browse the store</button></div>';
    return;
  }
  detail.innerHTML = libraryDetail(g);
  const slot = $('#lib-loan', detail);
  if (slot) slot.innerHTML = loanPanel(g);
  if (g.local) runSafely(fillGogLocal, g);
});

function libraryDetail(g) {
  const rec = (state.installed || {})[g.id];
  const isIn = installed(g.id);
  const stat = (label, value) =>
    `<div class="lib-stat"><span class="muted">${esc(label)}</span><b>${esc(value)}</b></div>`;
  let facts;
  if (g.local) {
    facts = stat('Added from this PC', rec ? rec.exe : '');
  } else {
    const status = isIn ? 'Installed' : owns(g) ? 'Not installed' : '';
    const size = isIn ? mb(rec.size_bytes) : (g.size_mb || 0) + ' MB';
    facts = stat(status, size) + stat('Version', isIn ? rec.version : g.version);
  }
  let tools = '';
  if (isIn && !g.local && rec.version !== g.version) {
    tools += `<button class="btn" data-act="install" data-id="${esc(g.id)}">Update</button>`;
  }
  if (isIn) {
    tools += `<button class="btn ghost" data-act="folder" data-id="${esc(g.id)}">Files</button>` +
      `<button class="btn ghost" data-act="uninstall" data-id="${esc(g.id)}">${g.local ? 'Remove' : 'Uninstall'}</button>`;
  }
  const body = g.local
    ? '<p class="muted">Halcyon launches this game, tracks your play time and achievements, and shows friends what ' +
      "you're playing. Remove only takes it off this list; its files stay on your PC.</p>"
    : `<p class="lib-desc">${esc(g.description)}</p>` +
      `<button class="btn ghost" data-act="page" data-id="${esc(g.id)}">Store page</button>`;
  return `<div class="lib-band">${coverImg(g, 'lib-band-img')}<h1>${esc(String(g.title || '').toUpperCase())}</h1></div>` +
    `<div class="lib-bar">${actionButton(g, 'big')}${facts}<span class="lib-gap"></span>${tools}</div>` +
    `<div class="lib-body">${body}<div id="lib-loan"></div>` +
    (g.local ? `<div id="lib-gog" data-id="${esc(g.id)}"></div>` : '') + '</div>';
}

function onLibraryClick(ev) {
  const item = ev.target instanceof Element ? ev.target.closest('[data-lib]') : null;
  if (!item) return;
  libSelected = item.dataset.lib;
  renderLibrary();
}

// ---- uninstall

const UNINSTALL_ARM_MS = 3500;
let uninstallArmed = null;   // { id } of the game whose Uninstall was clicked once, or null

async function uninstall(id) {
  const g = game(id);
  const title = (g && g.title) || id;
  if (g && g.local) {
    try {
      await invoke('uninstall_game', { id });
    } catch {
      return;
    }
    await refreshState().catch(() => {});
    toast(title + ' removed from your library');
    rerender();
    return;
  }
  if (!uninstallArmed || uninstallArmed.id !== id) {
    const mark = { id };
    uninstallArmed = mark;
    toast('Click Uninstall again to remove ' + title + '. Your saves are kept.', UNINSTALL_ARM_MS);
    setTimeout(() => {
      if (uninstallArmed === mark) uninstallArmed = null;
    }, UNINSTALL_ARM_MS);
    return;
  }
  uninstallArmed = null;
  try {
    await invoke('uninstall_game', { id });
  } catch {
    return;
  }
  await refreshState().catch(() => {});
  toast(title + ' uninstalled');
  rerender();
}

// A cover that fails to load gives way to its placeholder instead of the
// webview's broken-image mark.
const COVER_CLASSES = ['lib-cover', 'lib-band-img', 'dl-cover', 'co-cover', 'pf-cover'];
function onCoverError(ev) {
  const img = ev.target;
  if (!(img instanceof HTMLImageElement)) return;
  const cls = COVER_CLASSES.find((c) => img.classList.contains(c));
  if (!cls) return;
  const span = document.createElement('span');
  span.className = cls + ' ph';
  span.textContent = img.dataset.letter || '';
  img.replaceWith(span);
}

function wireLibrary() {
  document.addEventListener('error', onCoverError, true);
  const search = $('#lib-search');
  if (search) search.addEventListener('input', () => renderLibrary());
  const items = $('#lib-items');
  if (items) items.addEventListener('click', onLibraryClick);
  renderFolderCard();
}
