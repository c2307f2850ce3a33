// The base layer's start-up task.

async function fetchCatalog() {
  const doc = await invoke('fetch_catalog');
  catalog = doc && Array.isArray(doc.games) ? doc : Object.assign({}, doc, { games: [] });
}

// The 30-minute refresh: a failure skips this turn without a message.
async function refreshCatalog() {
  try {
    await fetchCatalog();
  } catch {
    return;
  }
  injectLocal();
  runSafely(autoUpdateGames);
  rerender();
}

function onInstallProgress(p) {
  if (!p || p.id == null) return;
  setProgress(p);
  updateBadge();
  renderDownloads();
  if (p.phase === 'done' || p.phase === 'error') rerender();
}

function updateBadge() {
  const n = Object.values(progress).filter((p) => p.phase !== 'done' && p.phase !== 'error').length;
  setBadge('dl-badge', n);
}

function loadFonts() {
  const origin = String(halcyon.config.fontCssOrigin || '').replace(/\/+$/, '');
  if (!origin) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = origin + '/css2?family=Chakra+Petch:wght@500;700&family=Inter:wght@400;500;600;700&display=swap';
  document.head.appendChild(link);
}

function wireBase() {
  $('#w-min').addEventListener('click', () => halcyon.minimize());
  $('#w-max').addEventListener('click', () => halcyon.toggleMaximize());
  $('#w-close').addEventListener('click', () => halcyon.close());
  document.addEventListener('click', onDocumentClick);
  // The page is one document that must never navigate: a submitted form would
  // reload it, emptying Downloads and starting up again. Forms act through
  // their own submit handlers, which still run.
  document.addEventListener('submit', (ev) => ev.preventDefault(), true);
  onHostEvent('install-progress', onInstallProgress);
}

// Settles once every script of the page has run. The first render reads the
// social layer's state, and a host answer can arrive while its script is
// still loading.
function pageParsed() {
  if (document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, { once: true }));
}

async function startUp() {
  // Neither host command needs the other's answer: asked together, the store
  // shows one round trip sooner.
  const stateAsked = refreshState();
  const catalogAsked = fetchCatalog();
  try {
    await stateAsked;
  } catch (e) {
    console.error(e);
  }
  try {
    await catalogAsked;
  } catch (e) {
    toast('Store offline: ' + errText(e), 5000);
  }
  await pageParsed();
  updateHeroMotion();
  injectLocal();
  runSafely(renderStore);
  runSafely(loadDiscover);
  runSafely(loadGog);
  setTimeout(() => runSafely(loadWallet), 1500);
  // Updates run on their own; start-up does not wait for downloads.
  runSafely(autoUpdateGames);
  startTimers('ready');
}

function startBase() {
  checkViewRenders();
  loadBaseStorage();
  loadFonts();
  wireBase();
  wireLibrary();
  wireStore();
  wireGamePage();
  wirePublish();
  startTimers('load');
  invoke('app_version')
    .then((v) => {
      appVersion = typeof v === 'string' ? v : '';
      const el = $('#about-version');
      if (el) el.textContent = appVersion;
    })
    .catch(() => {});
  catalogReady = startUp();
}

startBase();
