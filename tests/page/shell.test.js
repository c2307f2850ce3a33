'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, click } = require('./harness');

const visible = (page) => [...page.document.querySelectorAll('#main > .view.on')].map((v) => v.id);
const marked = (page) => [...page.document.querySelectorAll('[data-view].on')].map((el) => el.dataset.view);

test('the document carries every id the scripts look up, one view visible', () => {
  const page = loadPage();
  const ids = ['titlebar', 'dl-badge', 'fr-badge', 'me-chip', 'me-av', 'me-name', 'w-min', 'w-max', 'w-close', 'toast',
    'hero', 'discover', 'browse', 'browse-q', 'browse-sort', 'tag-chips', 'store-grid', 'lib-search', 'lib-items',
    'lib-detail', 'dl-list', 'dl-empty', 'fr-add', 'fr-q', 'fr-msg', 'fr-found', 'fr-requests', 'fr-items', 'fr-chat',
    'checkout', 'disc-ask', 'install-ask', 'add-game', 'lend', 'sell', 'auth'];
  for (const v of page.g('VIEWS')) ids.push('view-' + v);
  for (const id of ids) assert.ok(page.document.getElementById(id), id);
  assert.deepEqual(visible(page), ['view-store']);
  assert.equal(page.document.getElementById('me-name').textContent, 'Sign in');
  assert.ok(page.document.getElementById('dl-badge').hidden && page.document.getElementById('fr-badge').hidden);
  for (const sel of ['#titlebar', '.brand', '.spacer']) assert.ok(page.document.querySelector(sel).hasAttribute('data-drag-region'), sel);
  const tabs = [...page.document.querySelectorAll('.tab')].map((t) => [t.dataset.view, t.firstChild.textContent]);
  assert.deepEqual(tabs, [['store', 'Store'], ['library', 'Library'], ['downloads', 'Downloads'], ['friends', 'Friends'], ['publish', 'Publish']]);
  assert.equal(page.document.querySelector('[data-view="settings"]').title, 'Settings');
  const modals = [...page.document.querySelectorAll('.modal')];
  assert.ok(modals.length === 7 && modals.every((m) => m.hidden));
});

test('tabs switch the view and the marks; the game view keeps them, the profile view clears them', () => {
  const page = loadPage();
  for (const tab of page.document.querySelectorAll('[data-view]')) {
    click(page, tab.querySelector('svg') || tab);
    assert.deepEqual(visible(page), ['view-' + tab.dataset.view]);
    assert.deepEqual(marked(page), [tab.dataset.view]);
  }
  page.g('show("store"); showView("game")');
  assert.deepEqual(visible(page), ['view-game']);
  assert.deepEqual(marked(page), ['store']);
  page.g('showView("profile"); markTabs(null)');
  assert.deepEqual(marked(page), []);
});

test('window buttons reach the bridge', () => {
  const page = loadPage();
  for (const id of ['w-min', 'w-max', 'w-close']) click(page, page.document.getElementById(id));
  assert.deepEqual(page.calls.filter((c) => !c.args).map((c) => c.name), ['minimize', 'toggleMaximize', 'close']);
});

test('settings shows the version and the sound card once however often it opens', async () => {
  const page = loadPage();
  await settle();
  page.g('show("settings"); show("store"); show("settings")');
  const cards = page.document.querySelectorAll('#card-about');
  assert.equal(cards.length, 1);
  assert.equal(cards[0].textContent.replace(/\s+/g, ' ').trim(), 'About Halcyon 1.4.2 · games by Quillstone');
  const order = [...page.document.querySelectorAll('#settings-cards > .card')].map((c) => c.id);
  assert.deepEqual(order, ['card-sounds', 'card-credit', 'card-payment', 'card-folder', 'card-account', 'card-about']);
});

test('a failing app_version leaves the version empty', async () => {
  const page = loadPage({ commands: { app_version: () => { throw 'no'; } } });
  await settle();
  page.g('show("settings")');
  assert.equal(page.document.getElementById('about-version').textContent, '');
});

test('actions run the nearest data-act with its data-id; later rows join the same table', async () => {
  const page = loadPage();
  page.g(`actions.play = (id) => { window.played = id; };`);
  const main = page.document.getElementById('view-store');
  main.insertAdjacentHTML('beforeend',
    '<div data-act="play" data-id="luanti"><span id="inner">Play</span></div>' +
    '<a data-act="site" data-id="g" data-url="https://example.test/"><b id="site">site</b></a>' +
    '<button data-act="downloads" id="to-dl">Downloads</button>' +
    '<button data-act="nobody-knows" id="unknown">?</button>');
  click(page, page.document.getElementById('inner'));
  assert.equal(page.window.played, 'luanti');
  click(page, page.document.getElementById('site'));
  assert.deepEqual(JSON.parse(JSON.stringify(page.calls.at(-1))), { name: 'open_url', args: { url: 'https://example.test/' } });
  click(page, page.document.getElementById('to-dl'));
  assert.deepEqual(visible(page), ['view-downloads']);
  click(page, page.document.getElementById('unknown'));
  assert.deepEqual(visible(page), ['view-downloads']);
  assert.deepEqual(page.errors, []);
});

test('an extension runs after the base operation and every caller reaches it', async () => {
  const page = loadPage({
    between: `
      const order = [];
      extend('play', (started, id) => { order.push('ext ' + id + ' ' + started); });
      extend('owns', (base, g) => base || g.id === 'bought');
      extend('show', (_, name) => { order.push('shown ' + name + ' ' + visibleView()); });
    `,
    commands: { launch_game: (a) => { page.g('order').push('base ' + a.id); } },
  });
  page.g(`catalog = { games: [{ id: 'bought', price: { amount: '5' } }, { id: 'paid', price: { amount: '5' } }, { id: 'g1', title: 'G' }] }`);
  assert.equal(page.g('owns(game("bought"))'), true);
  assert.equal(page.g('owns(game("paid"))'), false);
  page.document.getElementById('view-store').insertAdjacentHTML('beforeend', '<button data-act="play" data-id="g1" id="p">Play</button>');
  click(page, page.document.getElementById('p'));
  await settle();
  page.g('show("library")');
  assert.deepEqual([...page.g('order')], ['base g1', 'ext g1 true', 'shown library library']);
  assert.throws(() => page.g(`extend('renderStore', () => {})`), /not an extended operation/);
});

test('an async extension that settles to undefined keeps the result; one that settles to a value replaces it', async () => {
  const page = loadPage({
    between: `
      const seen = [];
      extend('play', async (started, id) => { seen.push([id, started]); await Promise.resolve(); });
      extend('show', async () => 'replaced');
    `,
    commands: { launch_game: () => null },
  });
  page.g(`catalog = { games: [{ id: 'g1', title: 'G' }] }`);
  assert.equal(await page.g('play("g1")'), true, 'the start survives the extension');
  assert.equal(await page.g('play("nope")'), false);
  assert.deepEqual(JSON.parse(JSON.stringify(page.g('seen'))), [['g1', true], ['nope', false]]);
  assert.equal(await page.g('show("library")'), 'replaced');
});

test('no form navigates the page: every submission is stopped, its own handlers still run', async () => {
  const page = loadPage();
  const { document, window } = page;
  const form = document.getElementById('fr-add');
  document.body.insertAdjacentHTML('beforeend', '<form id="later" action="index.html"><input name="q"><button id="go">Go</button></form>');
  const seen = [];
  for (const f of [form, document.getElementById('later')]) {
    f.addEventListener('submit', (ev) => seen.push([f.id, ev.defaultPrevented]));
  }
  document.getElementById('fr-q').value = 'bob';
  form.requestSubmit();
  click(page, document.getElementById('go'));
  assert.deepEqual(seen, [['fr-add', true], ['later', true]]);
  assert.deepEqual(page.errors, [], 'no submission reached navigation');
  assert.equal(window.location.href, 'https://app.halcyon.test/index.html');
});

test('start-up with the store offline shows the toast for 5 s and keeps an empty catalog', async () => {
  const page = loadPage({ commands: { fetch_catalog: () => { throw 'could not reach the store'; } } });
  await page.g('catalogReady');
  await page.g('socialReady');
  const el = page.document.getElementById('toast');
  assert.equal(el.textContent, 'Store offline: could not reach the store');
  assert.deepEqual([...page.g('catalog.games')], []);
  page.clock.advance(4900);
  assert.ok(el.classList.contains('on'));
  page.clock.advance(100);
  assert.ok(!el.classList.contains('on'));
  // The update check, the About card's version, then the start-up task.
  assert.deepEqual(page.calls.map((c) => c.name).slice(0, 4), ['app_version', 'app_version', 'get_state', 'fetch_catalog']);
});

test('install progress updates the downloads badge, hidden at zero', () => {
  const page = loadPage();
  const badge = page.document.getElementById('dl-badge');
  page.emit('install-progress', { id: 'a', phase: 'download', received: 1, total: 10 });
  page.emit('install-progress', { id: 'b', phase: 'extract', received: 0, total: 0 });
  assert.equal(badge.hidden, false);
  assert.equal(badge.textContent, '2');
  page.emit('install-progress', { id: 'a', phase: 'done' });
  page.emit('install-progress', { id: 'b', phase: 'error', message: 'x' });
  assert.equal(badge.hidden, true);
  assert.equal(page.g('progress.b.message'), 'x');
});

test('timer rows run at their period; every row is wired', async () => {
  let catalogs = 0;
  const page = loadPage({
    commands: { fetch_catalog: () => { catalogs++; return { games: [{ id: 'x' }] }; } },
    fetch: () => ({ status: 503, body: '{}' }),
  });
  await page.g('catalogReady');
  await settle();
  const ran = () => ({
    discover: page.requests.filter((r) => r.url.endsWith('/discover')).length,
    gog: page.requests.filter((r) => r.url.endsWith('/gog')).length,
    catalog: catalogs,
  });
  assert.deepEqual(ran(), { discover: 1, gog: 1, catalog: 1 }, 'once at start-up');
  page.clock.advance(30 * 60 * 1000);
  await settle();
  assert.deepEqual(ran(), { discover: 4, gog: 1, catalog: 2 });
  page.clock.advance(5.5 * 60 * 60 * 1000);
  await settle();
  assert.deepEqual(ran(), { discover: 37, gog: 2, catalog: 13 });
  const wired = page.g('timerTable.filter((r) => r.handle).map((r) => r.every)');
  assert.deepEqual([...wired].sort((a, b) => a - b), [1e3, 15e3, 30e3, 60e3, 2 * 60e3, 120e3, 10 * 60e3, 30 * 60e3, 6 * 3600e3],
    'one handle per row');
});

test('a timer row or view naming no function fails while the page loads, not silently', () => {
  const cases = [
    ['a name nothing defines', "{ every: SEC, start: 'social', fn: noSuchJob }", /ReferenceError: noSuchJob is not defined/],
    ['a name bound to a value', "{ every: SEC, start: 'social', fn: catalog }", /TypeError: timer row of 1000 ms names no function/],
    ['an unknown start', "{ every: SEC, start: 'later', fn: loadGog }", /TypeError: timer row of 1000 ms has no start: later/],
    ['no period', "{ start: 'social', fn: loadGog }", /TypeError: timer row has no period/],
    ['a condition that is no function', "{ every: SEC, start: 'social', fn: loadGog, when: true }", /TypeError: timer row of 1000 ms has a `when`/],
  ];
  for (const [what, row, error] of cases) {
    assert.throws(() => loadPage({ between: `addTimers([${row}])` }), error, what);
  }
  // The real page: every row names its function, the social layer's included.
  const page = loadPage();
  assert.deepEqual(page.errors, []);
  assert.ok(page.g("timerTable.every((r) => typeof r.fn === 'function')"));
  assert.deepEqual([...page.g("timerTable.map((r) => r.fn.name)")],
    ['checkUpdate', 'loadDiscover', 'refreshCatalog', 'loadGog', 'pollSaveStamp', 'syncAchievements', 'heartbeat', 'watchFriends', 'syncAchievements']);
  // Every view render resolves at load; one that names nothing is refused rather than skipped.
  page.g('viewRenders.downloads = () => undefined');
  assert.throws(() => page.g('checkViewRenders()'), /view downloads names no render/);
});

test('a failing catalog refresh keeps the catalog and says nothing', async () => {
  let fail = false;
  const page = loadPage({ commands: { fetch_catalog: () => { if (fail) throw 'offline'; return { games: [{ id: 'kept' }] }; } } });
  await page.g('catalogReady');
  fail = true;
  page.clock.advance(30 * 60 * 1000);
  await settle();
  assert.equal(page.g('catalog.games[0].id'), 'kept');
  assert.equal(page.document.getElementById('toast').classList.contains('on'), false);
});

test('rerender renders only the visible view, and the game view by opening its game again', async () => {
  const page = loadPage({
    between: `
      const rendered = [];
      function renderStore() { rendered.push('store'); }
      extend('renderLibrary', () => { rendered.push('library'); });
      extend('openGame', (_, id) => { rendered.push('game ' + id); });
    `,
    commands: { fetch_catalog: () => ({ games: [{ id: 'luanti', title: 'Luanti', price: { amount: '0' } }] }) },
  });
  await page.g('socialReady');
  const rendered = page.g('rendered');
  rendered.length = 0;
  page.g('rerender(); show("library"); rerender(); openGame("luanti"); rerender(); show("settings"); rerender(); show("nowhere")');
  assert.deepEqual([...rendered], ['store', 'library', 'library', 'game luanti', 'game luanti']);
  assert.deepEqual(visible(page), ['view-settings'], 'an unknown view name changes nothing');
});
