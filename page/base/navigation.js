// Views, navigation, re-rendering and the document-wide action handler.

const VIEWS = ['store', 'game', 'library', 'downloads', 'profile', 'friends', 'publish', 'settings'];

// What each view renders when shown. The renders belong to later sections, so
// rows name them through a getter; startBase checks every row as the base
// layer loads, so a missing render fails there rather than leaving a blank view.
const viewRenders = {
  store: () => renderStore,
  library: () => renderLibrary,
  downloads: () => renderDownloads,
  settings: () => renderSettings,
};

// The render of a view, or null for a view that renders nothing when shown.
function viewRender(name) {
  if (!Object.prototype.hasOwnProperty.call(viewRenders, name)) return null;
  const render = viewRenders[name]();
  if (typeof render !== 'function') throw new TypeError('view ' + name + ' names no render');
  return render;
}

function checkViewRenders() {
  for (const name of Object.keys(viewRenders)) viewRender(name);
}

function visibleView() {
  const el = document.querySelector('#main > .view.on');
  return el ? el.id.slice('view-'.length) : null;
}

// Makes one view the only visible one; tab marks are left alone.
function showView(name) {
  for (const v of VIEWS) {
    const el = $('#view-' + v);
    if (el) el.classList.toggle('on', v === name);
  }
}

function markTabs(name) {
  for (const el of document.querySelectorAll('[data-view]')) {
    el.classList.toggle('on', el.dataset.view === name);
  }
}

function runSafely(f, ...args) {
  try {
    const r = f(...args);
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (e) {
    console.error(e);
  }
}

const show = extensible('show', (name) => {
  if (!VIEWS.includes(name)) return;
  showView(name);
  markTabs(name);
  const render = viewRender(name);
  if (render) runSafely(render);
});

function rerender() {
  const view = visibleView();
  if (view === 'game') {
    if (gameOpen != null) runSafely(openGame, gameOpen);
    return;
  }
  const render = view && view !== 'settings' ? viewRender(view) : null;
  if (render) runSafely(render);
}

// ---------------------------------------------------------------- actions

function showFailure(e) {
  toast(errText(e), 5000);
}

// data-act word -> handler(id, element). Each section adds its own rows.
const actions = {
  downloads: () => show('downloads'),
  store: () => show('store'),
  folder: (id) => invoke('open_game_folder', { id }).catch(showFailure),
  site: (id, el) => invoke('open_url', { url: el.dataset.url || '' }).catch(showFailure),
};

function onDocumentClick(ev) {
  const target = ev.target instanceof Element ? ev.target : null;
  if (!target) return;
  const actEl = target.closest('[data-act]');
  if (actEl) {
    const run = actions[actEl.dataset.act];
    if (run) {
      ev.preventDefault();
      runSafely(run, actEl.dataset.id, actEl);
    }
    return;
  }
  const viewEl = target.closest('[data-view]');
  if (viewEl) show(viewEl.dataset.view);
}
