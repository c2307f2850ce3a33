'use strict';
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, click } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));
const stat = (el) => [...el.children].map((c) => c.textContent).join(' ');

test('folderName gives the host\'s install folder name for every title of the shared table', () => {
  const file = path.join(__dirname, '..', 'fixtures', 'folder_names.json');
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.ok(doc.cases.length > 0);
  const folderName = loadPage().g('folderName');
  for (const c of doc.cases) assert.equal(folderName(c.title, doc.id), c.name, c.what);
});

test('gb: no decimals from 1e10 bytes up, one below', () => {
  const gb = loadPage().g('gb');
  const cases = [
    [0, '0.0 GB'], [undefined, '0.0 GB'], [49_999_999, '0.0 GB'], [50_000_000, '0.1 GB'], [211.2e6, '0.2 GB'],
    [1e9, '1.0 GB'], [9.94e9, '9.9 GB'], [9_999_999_999, '10.0 GB'], [1e10, '10 GB'], [12.6e9, '13 GB'], [2.5e12, '2500 GB'],
  ];
  for (const [bytes, want] of cases) assert.equal(gb(bytes), want, String(bytes));
});

test('gogAchSummary walks nested piece values for counts and unlock rows', () => {
  const summary = loadPage().g('gogAchSummary');
  const cases = [
    ['nothing matched', [{ type: 'x', value: { title: 'A game', size: 3 } }, { value: 'text' }, { value: null }],
      { unlocked: null, total: null, list: [] }],
    ['no pieces', [], { unlocked: null, total: null, list: [] }],
    ['counts at depth', [{ value: { stats: { achievementsUnlocked: 3, allAchievements: 12 } } }],
      { unlocked: 3, total: 12, list: [] }],
    ['"total" keys, any case, and later matches win', [
      { value: { TOTAL: 5, UnlockCount: 1 } },
      { value: [[{ total_count: 9 }], { nested: { unlocked_count: 4 } }] }],
      { unlocked: 4, total: 9, list: [] }],
    ['numbers only: strings under counting keys are not counts', [{ value: { unlocked: '7', total: '8' } }],
      { unlocked: null, total: null, list: [] }],
    ['a list with unlock keys replaces the counts', [{ value: { total: 50, unlocked: 40, items: [
      { name: 'First', description: 'Do it', dateUnlocked: '2024-01-02' },
      { title: 'Second', unlocked: false },
      { name: '', displayName: 'Third', unlockDate: null, date_unlocked: 1700000000 },
      { name: 'Not one', description: 'no unlock key' },
      { name: 42, unlocked: true },
    ] } }],
    { unlocked: 2, total: 3, list: [
      { name: 'First', description: 'Do it', unlocked: true },
      { name: 'Second', description: '', unlocked: false },
      { name: 'Third', description: '', unlocked: true },
    ] }],
  ];
  for (const [what, pieces, want] of cases) assert.deepEqual(plain(summary(pieces)), want, what);
});

test('actionButton: the first rule that holds decides', () => {
  const page = loadPage();
  page.g(`loans = { lent: [{ id: 1, game: 'lent', ends: 4e9, username: 'bob', display_name: '' },
                           { id: 2, game: 'lentnamed', ends: 4e9, username: 'bob', display_name: 'Bobby' }], borrowed: [] };
          ownedRemote = new Set(['bought1']);`);
  const free = { amount: '0', currency: 'USD' };
  const paid = { amount: '9.99', currency: 'USD' };
  page.g(`state = { installed: { inst: { version: '1' }, 'inst-paid': { version: '1' }, lent: { version: '1' } }, busy: [], settings: {} };
          progress = { busy: { id: 'busy', phase: 'extract' }, failed: { id: 'failed', phase: 'error' }, over: { id: 'over', phase: 'done' } };`);
  const later = page.g('dateText')('2099-03-04');
  const cases = [
    ['GOG, discounted', { id: 'g1', gog: { id: '1', url: 'https://gog.test/g1' }, price: { amount: '4.99' }, base_price: '9.99', discount: '-50%' },
      { act: 'site', text: 'Buy on GOG · $9.99 $4.99', struck: '$9.99', url: 'https://gog.test/g1' }],
    ['GOG, full price', { id: 'g2', gog: { id: '2', url: 'https://gog.test/g2' }, price: { amount: '0' } },
      { act: 'site', text: 'Buy on GOG · Free on GOG' }],
    ['installing beats installed', { id: 'busy', price: free }, { act: 'downloads', text: 'Installing…', ghost: true }],
    ['a failed install is not under way', { id: 'failed', price: free }, { act: 'install', text: 'Install' }],
    ['a finished install is not under way', { id: 'over', price: free }, { act: 'install', text: 'Install' }],
    ['lent out, username', { id: 'lent', price: paid }, { act: null, text: 'Lent to bob', ghost: true, disabled: true }],
    ['lent out, display name', { id: 'lentnamed', price: paid }, { act: null, text: 'Lent to Bobby', ghost: true, disabled: true }],
    ['installed and owned', { id: 'inst', price: free }, { act: 'play', text: 'Play', play: true }],
    ['installed, bought', { id: 'inst-paid', price: paid }, { act: 'buy', text: 'Buy · $9.99 USD' }],
    ['owned, not released', { id: 'soon', price: free, release_date: '2099-03-04' },
      { act: null, text: 'In your library · ' + later, ghost: true, disabled: true }],
    ['owned, released', { id: 'out', price: free, release_date: '2020-01-01' }, { act: 'install', text: 'Install' }],
    ['bought, released', { id: 'bought1', price: paid }, { act: 'install', text: 'Install' }],
    ['not owned', { id: 'paid', price: paid, status: 'available' }, { act: 'buy', text: 'Buy · $9.99 USD' }],
    ['pre-order', { id: 'pre', price: paid, status: 'preorder', release_date: '2099-03-04' },
      { act: 'buy', text: 'Pre-purchase · $9.99 USD' }],
  ];
  const render = (g, size) => {
    const box = page.document.createElement('div');
    box.innerHTML = page.g('actionButton')(g, size);
    assert.equal(box.children.length, 1);
    return box.firstElementChild;
  };
  for (const [what, g, want] of cases) {
    const b = render(g);
    assert.equal(text(b), want.text, what);
    assert.equal(b.dataset.act || null, want.act, what + ': action');
    assert.equal(b.disabled, !!want.disabled, what + ': disabled');
    assert.equal(b.classList.contains('ghost'), !!want.ghost, what + ': ghost');
    assert.equal(b.classList.contains('play'), !!want.play, what + ': play style');
    if (want.act && want.act !== 'site' && want.act !== 'downloads') assert.equal(b.dataset.id, g.id, what + ': id');
    if (want.struck) assert.equal(b.querySelector('s').textContent, want.struck, what);
    if (want.url) assert.equal(b.dataset.url, want.url, what);
  }
  page.g("me = { user: { username: 'boss', badges: ['ceo'] } }");
  assert.equal(text(render({ id: 'lent', price: paid })), 'Play', 'a CEO account is never blocked by a loan: it owns every game');
  assert.ok(render({ id: 'inst', price: free }, 'big').classList.contains('big'));
  const hostile = render({ id: 'x"><i>', title: 't', price: { amount: '1<b>', currency: '<u>' } });
  assert.equal(hostile.querySelector('i, b, u'), null, 'catalog texts are escaped');
});

test('the add-a-game name suggestion comes from the file name', () => {
  const suggest = loadPage().g('exeNameSuggestion');
  const cases = [
    ['C:\\Games\\my_cool-game.EXE', 'my cool game'],
    ['/home/p/games/my_cool-game.EXE', 'my cool game'],
    ['my_cool-game.EXE', 'my cool game'],
    ['D:\\x/Half__Life--2.exe', 'Half Life 2'],
    ['/opt/game.exe.bak', 'game.exe.bak'],
    ['/opt/run.Exe', 'run'],
    ['/usr/games/supertux2', 'supertux2'],
  ];
  for (const [p, want] of cases) assert.equal(suggest(p), want, p);
});

const libraryCatalog = {
  games: [
    { id: 'demo', title: 'Skylark Demo', price: { amount: '0' }, version: '1.1', size_mb: 96, description: 'Fly <b>far</b>', cover: 'https://c.test/d.png' },
    { id: 'paid', title: 'Paid One', price: { amount: '5' }, version: '1' },
    { id: 'lux', title: 'Luanti', price: { amount: '0' }, version: '5', size_mb: 18, open_source: true },
    { id: 'gogx', title: 'GOG thing', gog: { id: '9', url: 'https://gog.test' }, price: { amount: '0' } },
  ],
};

async function libraryPage(installed = {}, commands = {}, between) {
  const page = loadPage({
    between,
    commands: Object.assign({
      fetch_catalog: () => JSON.parse(JSON.stringify(libraryCatalog)),
      get_state: () => ({ settings: { install_dir: '/home/p/Halcyon Games', token: '' }, installed, busy: [] }),
    }, commands),
  });
  await page.g('catalogReady');
  await page.g('socialReady');
  page.g('show("library")');
  await settle();
  return page;
}

test('the library lists owned and installed games with the detail of the selected one', async () => {
  const page = await libraryPage({ demo: { id: 'demo', version: '1.0', exe: 'Skylark.exe', size_bytes: 2.5e9, local: false } });
  const { document } = page;
  const names = [...document.querySelectorAll('#lib-items .lib-item')].map((el) => [text(el.querySelector('.lib-name')), !!el.querySelector('.dot'), el.classList.contains('on')]);
  assert.deepEqual(names, [['Skylark Demo', true, true], ['Luanti', false, false]]);
  assert.equal(text(document.querySelector('#lib-items .lib-add')), '+ Add a game from this PC');
  const detail = document.getElementById('lib-detail');
  assert.equal(text(detail.querySelector('.lib-band h1')), 'SKYLARK DEMO');
  assert.deepEqual([...detail.querySelectorAll('.lib-bar .btn')].map(text), ['Play', 'Update', 'Files', 'Uninstall']);
  assert.deepEqual([...detail.querySelectorAll('.lib-stat')].map(stat), ['Installed 2.50 GB', 'Version 1.0']);
  assert.equal(detail.querySelector('.lib-desc').innerHTML, 'Fly &lt;b&gt;far&lt;/b&gt;');
  // Selecting another game renders its detail.
  click(page, document.querySelectorAll('#lib-items .lib-item')[1]);
  assert.equal(page.g('libSelected'), 'lux');
  assert.deepEqual([...detail.querySelectorAll('.lib-bar .btn')].map(text), ['Install']);
  assert.deepEqual([...detail.querySelectorAll('.lib-stat')].map(stat), ['Not installed 18 MB', 'Version 5']);
  // The search narrows the list; no match leaves the empty texts.
  const search = document.getElementById('lib-search');
  search.value = 'LUA';
  search.dispatchEvent(new page.window.Event('input'));
  assert.deepEqual([...document.querySelectorAll('#lib-items .lib-name')].map(text), ['Luanti']);
  search.value = 'zzz';
  search.dispatchEvent(new page.window.Event('input'));
  assert.deepEqual([...document.getElementById('lib-items').children].map(text), ['No games yet.', '+ Add a game from this PC']);
  assert.deepEqual([...detail.querySelector('.lib-empty').children].map(text), ['Your library is empty', 'Free games and the games you buy show up here.', 'Browse the store']);
  assert.equal(detail.querySelector('[data-act="store"]').textContent, 'Browse the store');
});

test('the install dialog: folder under a root with a trailing separator, space line, remembered root', async () => {
  let free = 5e9;
  const page = await libraryPage({}, {
    free_space: () => free,
    pick_folder: () => '/mnt/big/',
    set_install_dir: () => null,
    install_game: () => new Promise(() => {}),
  });
  page.g(`catalog.games.push({ id: 'odd', title: 'Odd: Game?', price: { amount: '0' }, size_mb: 3000, version: '1' });
          state.settings.install_dir = '/games//'`);
  page.g('install("odd")');
  await settle();
  const modal = page.document.getElementById('install-ask');
  assert.equal(modal.hidden, false);
  const $ = (id) => page.document.getElementById(id);
  assert.equal($('ia-title').textContent, 'Install Odd: Game?');
  assert.equal($('ia-path').value, '/games/Odd Game');
  assert.equal($('ia-space').textContent, 'Needs about 6.6 GB · 5.0 GB free on this drive (not enough space)');
  assert.ok($('ia-space').classList.contains('bad'));
  assert.equal($('ia-remember').checked, false);
  free = 0;
  click(page, $('ia-change'));
  await settle();
  assert.equal($('ia-path').value, '/mnt/big/Odd Game');
  assert.equal($('ia-space').textContent, '', 'no free-space answer, no line');
  $('ia-remember').checked = true;
  click(page, $('ia-install'));
  await settle();
  assert.equal(modal.hidden, true);
  const calls = page.calls.filter((c) => ['set_install_dir', 'install_game', 'free_space'].includes(c.name));
  assert.deepEqual(calls.map((c) => [c.name, c.args.dir || c.args.root || c.args.path]), [
    ['free_space', '/games//'], ['free_space', '/mnt/big/'], ['set_install_dir', '/mnt/big/'], ['install_game', '/mnt/big/']]);
  assert.equal(page.g('progress.odd.phase'), 'download');
  assert.equal(page.document.getElementById('dl-badge').textContent, '1');
  assert.equal(page.document.getElementById('toast').textContent, 'Installing Odd: Game?…');
});

test('with the install root setting empty the dialog shows the host\'s default root', async () => {
  const page = loadPage({
    commands: {
      fetch_catalog: () => JSON.parse(JSON.stringify(libraryCatalog)),
      get_state: () => ({ settings: { install_dir: '', token: '' }, default_install_dir: '/home/p/Halcyon Games', installed: {}, busy: [] }),
      free_space: () => 0,
      install_game: () => new Promise(() => {}),
    },
  });
  await page.g('catalogReady');
  page.g('install("lux")');
  await settle();
  const $ = (id) => page.document.getElementById(id);
  assert.equal($('ia-path').value, '/home/p/Halcyon Games/Luanti');
  assert.equal(page.calls.find((c) => c.name === 'free_space').args.path, '/home/p/Halcyon Games');
  click(page, $('ia-install'));
  await settle();
  assert.equal(page.calls.find((c) => c.name === 'install_game').args.root, '/home/p/Halcyon Games');
  page.g('show("settings")');
  assert.equal($('set-dir').value, '', 'the setting itself stays empty');
  assert.equal($('set-dir').placeholder, '/home/p/Halcyon Games');
});

test('installs: progress rows, done, a host failure with Retry, and a refusal that sends no event', async () => {
  let finish;
  const page = await libraryPage({}, {
    install_game: (a) => new Promise((resolve, reject) => { finish = { resolve, reject, args: a }; }),
  });
  const rows = () => [...page.document.querySelectorAll('#dl-list .dl-item')].map((el) =>
    [text(el.querySelector('.dl-title')), text(el.querySelector('.dl-label')), parseFloat(el.querySelector('.bar i').style.width),
      el.querySelector('.btn') ? text(el.querySelector('.btn')) : null]);
  page.g('startInstall("lux", "/g")');
  await settle();
  assert.deepEqual(plain(finish.args), { id: 'lux', title: 'Luanti', version: '5', url: '', exe: '', root: '/g' });
  page.g('show("downloads")');
  assert.equal(page.document.getElementById('dl-empty').hidden, true);
  page.emit('install-progress', { id: 'lux', phase: 'download', received: 9e6, total: 18e6 });
  assert.deepEqual(rows(), [['Luanti', 'Downloading · 9 MB of 18 MB', 50, null]]);
  page.emit('install-progress', { id: 'lux', phase: 'download', received: 30e6, total: 18e6 });
  assert.equal(rows()[0][2], 100);
  page.emit('install-progress', { id: 'lux', phase: 'extract', received: 1, total: 9 });
  assert.deepEqual(rows(), [['Luanti', 'Installing…', 100, null]]);
  // A second start while one is under way does nothing.
  page.g('startInstall("lux")');
  await settle();
  assert.equal(page.calls.filter((c) => c.name === 'install_game').length, 1);
  page.emit('install-progress', { id: 'lux', phase: 'error', received: 0, total: 0, message: 'download failed: 404' });
  finish.reject('download failed: 404');
  await settle();
  assert.deepEqual(rows(), [['Luanti', 'Failed: download failed: 404', 0, 'Retry']]);
  assert.equal(page.document.getElementById('toast').textContent, 'Luanti: download failed: 404');
  assert.equal(page.document.getElementById('dl-badge').hidden, true);
  // The host refuses before starting: no event comes, the entry still ends.
  page.g('startInstall("demo")');
  await settle();
  finish.reject('already installing');
  await settle();
  assert.deepEqual(rows()[1], ['Skylark Demo', 'Failed: already installing', 0, 'Retry']);
  assert.equal(page.document.getElementById('dl-badge').hidden, true);
  // Ids made only of digits keep their place too.
  page.emit('install-progress', { id: '2077', phase: 'download', received: 0, total: 0 });
  page.emit('install-progress', { id: 'lux', phase: 'extract', received: 0, total: 0 });
  page.emit('install-progress', { id: '42', phase: 'download', received: 0, total: 0 });
  assert.deepEqual(rows().map((r) => r[0]), ['Luanti', 'Skylark Demo', '2077', '42']);
});

test('uninstall needs two clicks on the same game within 3.5 s', async () => {
  const installed = {
    demo: { id: 'demo', version: '1.1', exe: 'a', size_bytes: 1, local: false },
    lux: { id: 'lux', version: '5', exe: 'b', size_bytes: 1, local: false },
  };
  const gone = [];
  const page = await libraryPage(installed, { uninstall_game: (a) => { gone.push(a.id); delete installed[a.id]; return null; } });
  const toastText = () => page.document.getElementById('toast').textContent;
  const run = async (id) => { page.g(`uninstall(${JSON.stringify(id)})`); await settle(); };
  await run('demo');
  assert.equal(toastText(), 'Click Uninstall again to remove Skylark Demo. Your saves are kept.');
  await run('lux');
  await run('lux');
  assert.deepEqual(gone, ['lux']);
  assert.equal(toastText(), 'Luanti uninstalled');
  await run('demo');
  page.clock.advance(3600);
  await run('demo');
  assert.deepEqual(gone, ['lux'], 'more than 3.5 s apart only warns again');
  page.clock.advance(3000);
  await run('demo');
  assert.deepEqual(gone, ['lux', 'demo']);
});

test('play: disc check, cloud save, extra files, launch with the environment, and what it reports', async () => {
  let hasFile = true;
  let launch = () => null;
  const page = await libraryPage({ ctr: { id: 'ctr', version: '1', exe: 'c', size_bytes: 1, local: false } }, {
    has_file: () => hasFile,
    cloud_sync: () => 'downloaded',
    fetch_extra: () => { throw 'offline'; },
    launch_game: (a) => launch(a),
    place_disc: () => null,
  });
  page.g(`catalog.games.push({ id: 'ctr', title: 'CTR', price: { amount: '0' }, version: '1',
            requires_disc: { name: 'Disc', serial: 'S', dest: 'assets/x.bin' },
            extra_files: [{ url: 'https://x.test/a', dest: 'a' }, { url: 'https://x.test/b', dest: 'b' }],
            launch_env: { SDL_X: '1' } },
          { id: 'sky', title: 'Sky', price: { amount: '0' }, progress_reader: 'skylark_v1' })`);
  assert.equal(await page.g('play("ctr")'), true);
  const names = page.calls.map((c) => c.name);
  assert.deepEqual(names.slice(names.indexOf('has_file')), ['has_file', 'fetch_extra', 'fetch_extra', 'launch_game']);
  assert.deepEqual(plain(page.calls.at(-1).args), { id: 'ctr', env: { SDL_X: '1' } });
  assert.equal(page.document.getElementById('toast').textContent, 'Starting CTR…');
  assert.equal(await page.g('play("sky")'), true);
  assert.equal(page.calls.find((c) => c.name === 'cloud_sync').args.id, 'sky');
  assert.deepEqual(plain(page.calls.at(-1).args), { id: 'sky', env: null });
  launch = () => { throw 'could not start the game: gone'; };
  assert.equal(await page.g('play("sky")'), false);
  assert.equal(page.document.getElementById('toast').textContent, 'could not start the game: gone');
  // The disc image is missing from the folder: the dialog opens instead.
  hasFile = false;
  launch = () => null;
  assert.equal(await page.g('play("ctr")'), false);
  assert.equal(page.document.getElementById('disc-ask').hidden, false);
  assert.equal(page.document.getElementById('da-continue').disabled, true);
});

test('the disc dialog remembers only an image that passes the check', async () => {
  let verdict = null;
  const page = await libraryPage({}, {
    pick_disc: () => '/discs/ctr.bin',
    check_disc: () => { if (verdict) throw verdict; return null; },
  });
  page.g(`catalog.games.push({ id: 'ctr', title: 'CTR <T>', price: { amount: '0' }, version: '1',
            requires_disc: { name: 'Crash <NTSC>', serial: 'SCUS_944.26', dest: 'assets/x.bin' } })`);
  let continued = 0;
  page.window.continued = () => continued++;
  page.g('askDisc(game("ctr"), () => continued())');
  const $ = (id) => page.document.getElementById(id);
  const sheet = $('disc-ask').querySelector('.sheet');
  assert.equal(text(sheet.querySelector('h2')), 'Your copy of the game');
  assert.equal(text(sheet.querySelector('p')), "CTR <T> is free, but it runs on the original game's data. You need your own copy of Crash <NTSC>, as a raw .bin disc image. No game data comes with it.");
  assert.equal($('da-path').placeholder, 'Your .bin disc image');
  verdict = 'this is not the right disc';
  click(page, $('da-browse'));
  await settle();
  assert.equal($('da-msg').textContent, 'this is not the right disc');
  assert.ok($('da-msg').classList.contains('bad'));
  assert.equal($('da-continue').disabled, true);
  assert.equal(page.g('discs.ctr'), undefined);
  verdict = null;
  click(page, $('da-browse'));
  await settle();
  assert.deepEqual(plain(page.calls.filter((c) => c.name === 'check_disc').at(-1).args), { path: '/discs/ctr.bin', serial: 'SCUS_944.26' });
  assert.equal($('da-msg').textContent, "That's the right game. You're good to go.");
  assert.ok($('da-msg').classList.contains('ok'));
  assert.equal(page.window.localStorage.getItem('halcyon.disc.ctr'), '/discs/ctr.bin');
  click(page, $('da-continue'));
  assert.equal($('disc-ask').hidden, true);
  assert.equal(continued, 1);
});

test('the disc dialog clears the last verdict while the next image is checked; the last image picked decides', async () => {
  const checks = [];
  let pick = '/discs/a.bin';
  const page = await libraryPage({}, {
    pick_disc: () => pick,
    check_disc: (a) => new Promise((resolve, reject) => checks.push({ path: a.path, resolve, reject })),
  });
  page.g(`catalog.games.push({ id: 'ctr', title: 'CTR', price: { amount: '0' }, version: '1',
            requires_disc: { name: 'Crash', serial: 'S', dest: 'x.bin' } })`);
  page.g('askDisc(game("ctr"), () => {})');
  const $ = (id) => page.document.getElementById(id);
  const seen = () => [$('da-path').value, $('da-msg').textContent, $('da-msg').className, $('da-continue').disabled];
  click(page, $('da-browse'));
  await settle();
  checks.shift().resolve(null);
  await settle();
  assert.deepEqual(seen(), ['/discs/a.bin', "That's the right game. You're good to go.", 'form-msg ok', false]);
  // The next image: the old verdict goes and Continue waits for the check.
  pick = '/discs/b.bin';
  click(page, $('da-browse'));
  await settle();
  assert.deepEqual(seen(), ['/discs/b.bin', 'Checking the image…', 'form-msg', true]);
  checks.shift().reject('wrong region');
  await settle();
  assert.deepEqual(seen(), ['/discs/b.bin', 'wrong region', 'form-msg bad', true]);
  // Two images in a row: an earlier check that answers late changes nothing.
  pick = '/discs/c.bin';
  click(page, $('da-browse'));
  await settle();
  pick = '/discs/d.bin';
  click(page, $('da-browse'));
  await settle();
  const [late, last] = checks.splice(0);
  last.resolve(null);
  await settle();
  late.reject('not the game');
  await settle();
  assert.deepEqual(seen(), ['/discs/d.bin', "That's the right game. You're good to go.", 'form-msg ok', false]);
  assert.equal(page.g('discs.ctr'), '/discs/d.bin');
});

test('adding a game from this PC: the missing file, the name suggestion, the host\'s failure, success', async () => {
  const installed = {};
  let answer = (a) => {
    installed['pc-0123456789ab'] = { id: 'pc-0123456789ab', title: a.title, exe: 'my_cool-game.EXE', dir: 'C:\\Games', version: '', size_bytes: 0, local: true };
    return 'pc-0123456789ab';
  };
  let pending = null;
  const page = await libraryPage(installed, {
    pick_exe: () => 'C:\\Games\\my_cool-game.EXE',
    add_local_game: (a) => (pending ? pending.then(() => answer(a)) : answer(a)),
    gog_info: () => ({ product: null }),
  });
  page.g('addLocalGame()');
  const $ = (id) => page.document.getElementById(id);
  click(page, $('ag-add'));
  assert.equal($('ag-msg').textContent, "Choose the game's .exe first.");
  assert.ok($('ag-msg').classList.contains('bad'));
  click(page, $('ag-browse'));
  await settle();
  assert.equal($('ag-path').value, 'C:\\Games\\my_cool-game.EXE');
  assert.equal($('ag-name').value, 'my cool game');
  assert.equal($('ag-msg').textContent, '', 'a chosen file clears the old message');
  assert.ok(!$('ag-msg').classList.contains('bad'));
  const ok = answer;
  answer = () => { throw 'not a program file'; };
  let release;
  pending = new Promise((r) => { release = r; });
  click(page, $('ag-add'));
  await settle();
  assert.equal($('ag-msg').textContent, 'Checking the file…', 'the check is shown while the host runs it');
  assert.equal($('ag-msg').className, 'form-msg');
  assert.equal($('ag-add').disabled, true);
  release();
  await settle();
  assert.equal($('ag-msg').textContent, 'not a program file');
  assert.equal($('ag-add').disabled, false);
  pending = null;
  answer = ok;
  click(page, $('ag-add'));
  await settle();
  assert.deepEqual(plain(page.calls.filter((c) => c.name === 'add_local_game').at(-1).args), { path: 'C:\\Games\\my_cool-game.EXE', title: 'my cool game' });
  assert.equal($('add-game').hidden, true);
  assert.equal(page.g('libSelected'), 'pc-0123456789ab');
  assert.ok($('view-library').classList.contains('on'));
  assert.equal($('toast').textContent, 'my cool game added to your library');
  // The real catalog merge put it in the library, selected.
  const item = page.document.querySelector('#lib-items [data-lib="pc-0123456789ab"]');
  assert.ok(item && item.classList.contains('on'));
  assert.equal(text(item.querySelector('.lib-name')), 'my cool game');
  const detail = $('lib-detail');
  assert.equal(text(detail.querySelector('.lib-band h1')), 'MY COOL GAME');
  assert.deepEqual([...detail.querySelectorAll('.lib-stat')].map(stat), ['Added from this PC my_cool-game.EXE']);
  assert.deepEqual([...detail.querySelectorAll('.lib-bar .btn')].map(text), ['Play', 'Files', 'Remove']);
  assert.match(text(detail.querySelector('.lib-body > p')), /^Halcyon launches this game, tracks your play time and achievements, and shows friends what you're playing\. Remove only takes it off this list; its files stay on your PC\.$/);
  assert.equal(detail.querySelector('#lib-gog').dataset.id, 'pc-0123456789ab');
  assert.deepEqual(plain(page.calls.filter((c) => c.name === 'gog_info').at(-1).args), { id: 'pc-0123456789ab' });
});

test('GOG achievements of a game added from this PC', async () => {
  let info = { product: '1207658924', name: 'Gog Game', galaxy: false, pieces: [] };
  const installed = { 'pc-1': { id: 'pc-1', title: 'Mine', exe: 'm.exe', dir: '/g', local: true, version: '', size_bytes: 0 } };
  const page = await libraryPage(installed, { gog_info: () => info },
    `gogGames = [{ id: 'gog-x', title: 'Gog Game', gog: { id: '1207658924' }, cover: 'https://img.test/c.jpg' }];`);
  const fill = async () => { await page.g('fillGogLocal(game("pc-1"))'); };
  assert.deepEqual([...page.document.querySelectorAll('#lib-items .lib-name')].map(text), ['Skylark Demo', 'Luanti', 'Mine']);
  page.g('libSelected = "pc-1"; renderLibrary()');
  await settle();
  // The cover is found in the GOG list, kept, and becomes the game's cover.
  assert.equal(page.window.localStorage.getItem('halcyon.gogcovers'), '{"pc-1":"https://img.test/c.jpg"}');
  assert.equal(page.g('game("pc-1").cover'), 'https://img.test/c.jpg');
  assert.equal(page.document.querySelector('#lib-items [data-lib="pc-1"] img').getAttribute('src'), 'https://img.test/c.jpg');
  const panel = () => [...page.document.querySelectorAll('#lib-gog section > *')].map(text).join(' ');
  assert.equal(panel(), 'GOG achievements Install GOG Galaxy and sign in: GOG records achievements through it, and Halcyon reads them from there.');
  info = { product: '1207658924', name: 'Gog <Game>', galaxy: true, pieces: [] };
  await fill();
  assert.equal(panel(), 'GOG achievements No GOG achievements recorded for Gog <Game> yet. Play it once with GOG Galaxy running.');
  info.pieces = [{ value: [{ name: 'A', unlocked: true }, { name: 'B', unlocked: false }, { name: 'C', dateUnlocked: 5 }] }];
  await fill();
  assert.match(panel(), /^GOG achievements 2 of 3 unlocked/);
  assert.equal(page.document.querySelector('#lib-gog .bar i').style.width, '67%');
  assert.deepEqual([...page.document.querySelectorAll('#lib-gog .gog-a.on b')].map(text), ['A', 'C']);
});

test('a cover that fails to load gives way to a placeholder with the first letter', async () => {
  const page = await libraryPage();
  const img = page.document.querySelector('#lib-items img.lib-cover');
  assert.ok(img, 'the demo has a cover');
  img.dispatchEvent(new page.window.Event('error'));
  const first = page.document.querySelector('#lib-items .lib-item .lib-cover');
  assert.equal(first.tagName, 'SPAN');
  assert.equal(first.textContent, 'S');
  assert.deepEqual([...page.document.querySelectorAll('#lib-items .lib-item')].map((el) => el.querySelector('.lib-cover').tagName), ['SPAN', 'SPAN'], 'a game without a cover has the placeholder from the start');
});

test('the Install folder card saves, browses and opens the install root', async () => {
  let refuse = null;
  const page = await libraryPage({}, {
    set_install_dir: () => { if (refuse) throw refuse; return null; },
    pick_folder: () => '/mnt/games',
    open_game_folder: () => null,
  });
  const $ = (id) => page.document.getElementById(id);
  page.g('show("settings")');
  assert.equal(text($('card-folder').querySelector('h3')), 'Install folder');
  assert.equal($('set-dir').value, '/home/p/Halcyon Games', 'filled when Settings opens');
  $('set-dir').value = '  /srv/g  ';
  click(page, $('set-dir-save'));
  await settle();
  assert.deepEqual(plain(page.calls.filter((c) => c.name === 'set_install_dir').at(-1).args), { dir: '/srv/g' });
  assert.equal($('set-dir-msg').textContent, 'Saved. New installs go here.');
  assert.ok($('set-dir-msg').classList.contains('ok'));
  refuse = 'not a folder';
  click(page, $('set-dir-browse'));
  await settle();
  assert.equal($('set-dir').value, '/mnt/games');
  assert.equal($('set-dir-msg').textContent, 'not a folder');
  assert.ok($('set-dir-msg').classList.contains('bad'));
  click(page, $('set-dir-open'));
  assert.deepEqual(plain(page.calls.at(-1)), { name: 'open_game_folder', args: { id: '' } });
  page.g('show("store"); show("settings")');
  assert.equal(page.document.querySelectorAll('#set-dir').length, 1, 'one card however often Settings opens');
});
