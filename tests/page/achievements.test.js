'use strict';
// Local days here are not UTC days: two starts on one local evening fall on
// two UTC dates.
process.env.TZ = 'America/New_York';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, click, readRequest } = require('./harness');

const head = (el) => [...el.querySelector('.panel-head').children].map(text).join(' | ');
const plain = (v) => JSON.parse(JSON.stringify(v));
const popups = (page) => [...page.document.querySelectorAll('#notify-stack .ncard.k-achievement .n-title')].map(text);
const stored = (page, key) => JSON.parse(page.window.localStorage.getItem(key));

const ach = (id, type, value, rarity = 'common') => ({ id, title: 'T ' + id, description: 'D ' + id, rule: { type, value }, rarity });
const GENERIC = ['first_launch', 'hour_one', 'sessions_ten', 'hours_ten', 'days_seven', 'hours_fifty'];

// A page whose catalog is `games`, with a scripted bridge and store service.
async function achPage({ games = [], installed = {}, token = '', commands = {}, storage = {}, service = {}, between } = {}) {
  const posts = [];
  const page = loadPage({
    storage,
    between,
    commands: Object.assign({
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token }, installed, busy: [] }),
      fetch_catalog: () => ({ games }),
      launch_game: () => null,
      cloud_sync: () => 'same',
    }, commands),
    fetch: (url, init) => {
      const { path, method, body } = readRequest(url, init);
      posts.push({ method, path, body });
      const answer = service[method + ' ' + path];
      return typeof answer === 'function' ? answer(body) : answer || { status: 200, body: '{}' };
    },
  });
  page.posts = posts;
  await page.g('socialReady');
  await settle();
  // Past start-up's delayed credit load, so the requests counted are the test's.
  page.clock.advance(1500);
  await settle();
  posts.length = 0;
  return page;
}

test('evaluate: one table of rules over save and play-log sources', async () => {
  const page = await achPage();
  const evaluate = page.g('evaluate');
  const demo = { id: 'demo', levels_total: 3, achievements: [] };
  const full = { id: 'full', achievements: [] };
  // Maps 0 and 4 lie outside a 3-level game, as do shards at index 0 and 4.
  const save = {
    found: true,
    maps: [
      { map: 0, time: 10, medal: 4, count: 50 },
      { map: 1, time: 30.5, medal: 4, count: 3 },
      { map: 2, time: null, medal: 3, count: 2 },
      { map: 3, time: 0, medal: 1, count: 1 },
      { map: 4, time: 12, medal: 4, count: 90 },
    ],
    shards: [9, 2, 3, 1, 9],
    story: 0b101,
  };
  const log = { found: true, minutes: 61, sessions: 10, days: 7 };
  const cases = [
    ['levels', 1, demo, save, true], ['levels', 2, demo, save, false],
    ['gold', 2, demo, save, true], ['gold', 3, demo, save, false],
    ['author', 1, demo, save, true], ['author', 2, demo, save, false],
    ['runs', 6, demo, save, true], ['runs', 7, demo, save, false],
    ['shards', 6, demo, save, true], ['shards', 7, demo, save, false],
    ['story', 0, demo, save, true], ['story', 1, demo, save, false], ['story', 2, demo, save, true], ['story', 40, demo, save, false],
    // Without levels_total a game has 35 levels: map 4 counts.
    ['levels', 2, full, save, true], ['author', 2, full, save, true], ['runs', 96, full, save, true], ['shards', 15, full, save, true],
    ['playtime', 61, demo, log, true], ['playtime', 62, demo, log, false],
    ['sessions', 10, demo, log, true], ['sessions', 11, demo, log, false],
    ['days', 7, demo, log, true], ['days', 8, demo, log, false],
    ['playtime', 0, demo, { found: true, sessions: 1 }, true],
    // Save rules never hold for the play log and play-log rules never for a save.
    ['levels', 0, demo, log, false], ['story', 0, demo, { found: true, story: 1 }, false],
    ['sessions', 0, demo, save, false], ['playtime', 0, demo, save, false],
    ['flying', 0, demo, save, false], ['levels', 1, demo, { found: false, maps: save.maps }, false],
    ['levels', 1, demo, null, false],
  ];
  for (const [type, value, g, p, want] of cases) {
    const got = plain(evaluate({ ...g, achievements: [ach('a', type, value)] }, p));
    assert.deepEqual(got, want ? ['a'] : [], `${type} ${value} on ${g.id} ${p && p.maps ? 'save' : 'log'}`);
  }
  assert.deepEqual(plain(page.g('gameStats.demo')), { done: 1, gold: 2, shards: 6, total: 3 });
  assert.equal(page.g('gameStats.full'), undefined, 'only games with levels_total keep stats');
  const many = { id: 'demo', levels_total: 3, achievements: [ach('b', 'gold', 1), ach('a', 'levels', 1), ach('c', 'levels', 3)] };
  assert.deepEqual(plain(evaluate(many, save)), ['b', 'a'], 'in definition order');
});

test('hours: minutes below an hour (at least one), hours with one decimal from 3600 s', async () => {
  const hours = (await achPage()).g('hours');
  const cases = [[0, '1 min'], [29, '1 min'], [90, '2 min'], [149, '2 min'], [3599, '60 min'], [3600, '1.0 h'], [5400, '1.5 h'], [36000 * 10, '100.0 h']];
  for (const [s, want] of cases) assert.equal(hours(s), want, String(s));
});

test('five fresh achievements: four pop-ups 1.6 s apart, the fifth silent; reported when signed in', async () => {
  let progress = { found: false };
  const defs = ['a', 'b', 'c', 'd', 'e'].map((id, i) => ach(id, 'levels', i > 2 ? 2 : 1));
  const page = await achPage({
    token: 'tok',
    games: [{ id: 'sky', title: 'Sky', progress_reader: 'skylark_v1', achievements: defs }],
    commands: { read_progress: () => progress },
  });
  progress = { found: true, maps: [{ map: 1, time: 5, medal: 0, count: 1 }, { map: 2, time: 7, medal: 0, count: 1 }], shards: [], story: 0 };
  await page.g('syncAchievements()');
  assert.deepEqual(popups(page), ['T a']);
  assert.deepEqual([...page.g('achDone')].sort(), ['sky:a', 'sky:b', 'sky:c', 'sky:d', 'sky:e']);
  assert.deepEqual(stored(page, 'halcyon.ach').sort(), ['sky:a', 'sky:b', 'sky:c', 'sky:d', 'sky:e']);
  page.clock.advance(1599);
  assert.deepEqual(popups(page), ['T a']);
  page.clock.advance(1);
  assert.deepEqual(popups(page), ['T a', 'T b']);
  page.clock.advance(1600);
  page.clock.advance(1600);
  assert.deepEqual(popups(page), ['T a', 'T b', 'T c', 'T d']);
  page.clock.advance(1700);
  assert.deepEqual(popups(page), ['T a', 'T b', 'T c', 'T d'], 'e is unlocked without a pop-up');
  await settle();
  assert.deepEqual(page.posts, [{ method: 'POST', path: '/achievements', body: { game: 'sky', unlocked: ['a', 'b', 'c', 'd', 'e'] } }]);

  // Nothing fresh: no pop-up and no report; a quiet run reports the whole list again.
  await page.g('syncAchievements()');
  await settle();
  assert.equal(page.posts.length, 1);
  await page.g('syncAchievements({ quiet: true })');
  await settle();
  assert.equal(page.posts.length, 2);
});

test('quiet runs unlock without pop-ups; games from this PC and signed-out players report nothing', async () => {
  const games = [
    { id: 'free', title: 'Free', progress_reader: 'playtime', achievements: [ach('first_launch', 'sessions', 1)] },
    { id: 'none', title: 'None', progress_reader: 'playtime', achievements: [ach('first_launch', 'sessions', 1)] },
    { id: 'noreader', title: 'No reader', achievements: [ach('x', 'sessions', 0)] },
  ];
  const storage = { 'halcyon.play': JSON.stringify({ free: { s: 0, n: 1, days: [] }, 'pc-0123456789ab': { s: 0, n: 2, days: [] } }) };
  // A game added from this PC joins the catalog from its installed record.
  const installed = { 'pc-0123456789ab': { id: 'pc-0123456789ab', title: 'Mine', exe: '/g/mine', local: true, dir: '/g', version: '', size_bytes: 0 } };
  const page = await achPage({ token: 'tok', games, storage, installed });
  page.g(`achDone.clear()`);
  await page.g('syncAchievements({ quiet: true })');
  await settle();
  assert.deepEqual(popups(page), []);
  assert.deepEqual([...page.g('achDone')].sort(), ['free:first_launch', 'pc-0123456789ab:first_launch']);
  assert.deepEqual(page.posts.map((p) => p.body.game), ['free']);

  const out = await achPage({ games, storage, installed });
  out.g(`achDone.clear()`);
  await out.g('syncAchievements()');
  await settle();
  assert.deepEqual(popups(out), ['T first_launch', 'Welcome Aboard']);
  assert.deepEqual(out.posts, []);
});

test('two overlapping runs pop each achievement once', async () => {
  let waiting = null;
  const page = await achPage({
    games: [{ id: 'sky', title: 'Sky', progress_reader: 'skylark_v1', achievements: [ach('a', 'levels', 1), ach('b', 'story', 0)] }],
    commands: { read_progress: () => (waiting ? new Promise((resolve) => waiting.push(resolve)) : { found: false }) },
  });
  waiting = [];
  const first = page.g('syncAchievements()');
  const second = page.g('syncAchievements()');
  await settle();
  assert.equal(waiting.length, 2);
  const save = { found: true, maps: [{ map: 1, time: 3, medal: 0, count: 1 }], shards: [], story: 1 };
  waiting[1](save);
  waiting[0](save);
  await Promise.all([first, second]);
  page.clock.advance(5000);
  assert.deepEqual(popups(page), ['T a', 'T b']);
});

test('the hero\'s drift rests while the window is in the background and while a game runs', async () => {
  const page = await achPage({ games: [{ id: 'lux', title: 'Lux', price: { amount: '0' } }] });
  const { window, document } = page;
  let focused = true;
  document.hasFocus = () => focused;
  const still = () => document.body.classList.contains('still');
  window.dispatchEvent(new window.Event('focus'));
  assert.equal(still(), false);
  focused = false;
  window.dispatchEvent(new window.Event('blur'));
  assert.equal(still(), true, 'in the background');
  focused = true;
  window.dispatchEvent(new window.Event('focus'));
  assert.equal(still(), false);
  assert.equal(await page.g('play("lux")'), true);
  assert.equal(still(), true, 'while the game runs, focused or not');
  window.dispatchEvent(new window.Event('focus'));
  assert.equal(still(), true);
  page.emit('game-exit', { id: 'lux', seconds: 1 });
  assert.equal(still(), false);
});

test('a session: counted at start with its UTC day, reported at exit when longer than 5 s, then synced and rerendered', async () => {
  const cloud = [];
  const games = [{ id: 'lux', title: 'Lux', price: { amount: '0' }, progress_reader: 'playtime', achievements: GENERIC.map((id, i) =>
    ach(id, ['sessions', 'playtime', 'sessions', 'playtime', 'days', 'playtime'][i], [1, 60, 10, 600, 7, 3000][i])) }];
  const me = { user: { username: 'ada' }, stats: { playtime: [{ game: 'lux', seconds: 3700 }], achievements: [] } };
  const page = await achPage({
    token: 'tok',
    games,
    commands: { cloud_sync: (a) => { cloud.push(a.id); return 'uploaded'; } },
    service: { 'GET /me': { status: 200, body: JSON.stringify(me) } },
  });
  // 23:30 local on 14 January is 04:30 UTC on 15 January; 00:30 UTC on the 15th is the evening of the 14th.
  page.clock.advance(Date.UTC(2025, 0, 15, 0, 30) - page.clock.now());
  assert.equal(await page.g('play("lux")'), true);
  assert.equal(page.g('playingNow'), 'lux');
  assert.equal(page.g('playStart'), Date.UTC(2025, 0, 15, 0, 30));
  assert.deepEqual(plain(page.g('playLog.lux')), { s: 0, n: 1, days: ['2025-01-15'] });
  assert.deepEqual(stored(page, 'halcyon.play'), { lux: { s: 0, n: 1, days: ['2025-01-15'] } });
  assert.deepEqual(popups(page), ['T first_launch'], 'the start itself unlocks the first launch');
  // While it runs, the running time counts on top of the account's 3700 s, loaded at start-up.
  page.clock.advance(30 * 60 * 1000);
  assert.equal(Math.round(page.g('playStats("lux").minutes')), 92);

  page.posts.length = 0;
  page.emit('game-exit', { id: 'lux', seconds: 5 });
  assert.equal(page.g('playingNow'), null);
  assert.equal(page.g('playStart'), 0);
  await settle(20);
  assert.deepEqual(plain(page.g('playLog.lux')), { s: 5, n: 1, days: ['2025-01-15'] });
  assert.deepEqual(page.posts.map((p) => p.method + ' ' + p.path), ['POST /presence', 'GET /me'], 'a 5 s session is not reported');
  assert.deepEqual(cloud, ['lux']);
  assert.equal(page.document.getElementById('toast').textContent, 'Saved to the cloud');
  assert.deepEqual(plain(page.g('me')), me, 'the account is read again');

  // Same local evening, next UTC day: a second day. Its 6 s reach the account.
  page.clock.advance(Date.UTC(2025, 0, 15, 4, 30) - page.clock.now());
  assert.equal(await page.g('play("lux")'), true);
  assert.deepEqual(plain(page.g('playLog.lux')), { s: 5, n: 2, days: ['2025-01-15'] }, 'not yet: still the 15th in UTC');
  page.clock.advance(Date.UTC(2025, 0, 16, 4, 0) - page.clock.now());
  page.emit('game-exit', { id: 'lux', seconds: 6 });
  await settle(20);
  page.clock.advance(Date.UTC(2025, 0, 16, 4, 30) - page.clock.now());
  assert.equal(await page.g('play("lux")'), true);
  assert.deepEqual(plain(page.g('playLog.lux')), { s: 11, n: 3, days: ['2025-01-15', '2025-01-16'] });
  assert.equal(page.g('playStats("lux").days'), 2);
  assert.ok(page.posts.some((p) => p.path === '/playtime' && p.body.game === 'lux' && p.body.seconds === 6));
  // The account's 3700 s beat the log's 11 s: "Getting Into It" is unlocked.
  assert.ok(page.g('achDone').has('lux:hour_one'));
});

test('a start that fails or opens the disc dialog counts nothing and marks nothing as played', async () => {
  let launch = () => { throw 'could not start the game: gone'; };
  const page = await achPage({
    games: [
      { id: 'lux', title: 'Lux', progress_reader: 'playtime', achievements: [ach('first_launch', 'sessions', 1)] },
      { id: 'ctr', title: 'CTR', progress_reader: 'playtime', achievements: [ach('first_launch', 'sessions', 1)],
        requires_disc: { name: 'Disc', serial: 'S', dest: 'a.bin' } },
    ],
    commands: { launch_game: () => launch(), has_file: () => false },
  });
  assert.equal(await page.g('play("lux")'), false);
  assert.equal(await page.g('play("ctr")'), false);
  assert.equal(page.document.getElementById('disc-ask').hidden, false);
  assert.equal(page.g('playingNow'), null);
  assert.deepEqual(plain(page.g('playLog')), {});
  assert.equal(page.window.localStorage.getItem('halcyon.play'), null);
  assert.deepEqual(popups(page), []);
  launch = () => null;
  assert.equal(await page.g('play("lux")'), true);
  assert.equal(page.g('playLog.lux.n'), 1);
});

test('a game from this PC unlocks Welcome Aboard at its first start and reports neither it nor its time', async () => {
  const id = 'pc-0123456789ab';
  const page = await achPage({
    token: 'tok',
    installed: { [id]: { id, title: 'Mine', exe: '/games/mine', local: true, dir: '/games', version: '', size_bytes: 0 } },
  });
  assert.equal(await page.g(`play("${id}")`), true);
  assert.deepEqual(popups(page), ['Welcome Aboard']);
  page.emit('game-exit', { id, seconds: 600 });
  await settle(20);
  // Presence names it by its title at the start and reports nothing at the exit.
  assert.deepEqual(page.posts.map((p) => p.method + ' ' + p.path + ' ' + JSON.stringify(p.body)),
    ['POST /presence {"playing":"Mine"}', 'POST /presence {"playing":""}', 'GET /me null']);
});

test('the save-stamp poll: the first stamp only primes it, a changed stamp syncs', async () => {
  let stamp = 0;
  let progress = { found: true, maps: [], shards: [], story: 0 };
  const page = await achPage({
    games: [
      { id: 'sky', title: 'Sky', price: { amount: '0' }, progress_reader: 'skylark_v1', levels_total: 3, achievements: [ach('a', 'levels', 1)] },
      { id: 'lux', title: 'Lux', price: { amount: '0' }, progress_reader: 'playtime', achievements: [ach('first', 'sessions', 1)] },
    ],
    commands: { save_stamp: () => stamp, read_progress: () => progress },
  });
  const reads = () => page.calls.filter((c) => c.name === 'read_progress').length;
  const stamps = () => page.calls.filter((c) => c.name === 'save_stamp').length;
  page.clock.advance(1000);
  await settle();
  assert.equal(stamps(), 0, 'no poll while nothing is played');
  assert.equal(await page.g('play("sky")'), true);
  const afterStart = reads();
  // 0 (no save yet), then the game writes: 1000 primes nothing new, 1000 again is no change.
  page.clock.advance(1000);
  await settle();
  assert.equal(reads(), afterStart, 'the first stamp primes the poll');
  stamp = 1000;
  progress = { found: true, maps: [{ map: 1, time: 9, medal: 0, count: 1 }], shards: [], story: 0 };
  page.clock.advance(1000);
  await settle();
  assert.equal(reads(), afterStart + 1, 'a stamp that differs from the last seen one syncs');
  assert.deepEqual(popups(page), ['T a'], 'the pop-up comes while the game runs');
  page.clock.advance(1000);
  await settle();
  assert.equal(reads(), afterStart + 1, 'an unchanged stamp does not');
  const sync = () => page.calls.filter((c) => c.name === 'save_stamp').length;
  page.emit('game-exit', { id: 'sky', seconds: 3 });
  await settle(20);
  const polled = sync();
  page.clock.advance(3000);
  await settle();
  assert.equal(sync(), polled, 'the poll stops with the session');

  // A new session starts from scratch: its first stamp primes again.
  assert.equal(await page.g('play("sky")'), true);
  const again = reads();
  stamp = 2000;
  page.clock.advance(1000);
  await settle();
  assert.equal(reads(), again);
  // A game without its own save reader is never polled.
  page.emit('game-exit', { id: 'sky', seconds: 1 });
  await settle(20);
  assert.equal(await page.g('play("lux")'), true);
  const before = stamps();
  page.clock.advance(3000);
  await settle();
  assert.equal(stamps(), before);
});

test('achievementsHtml: tiles in order, locked faded, rarity gradients, rule icons, escaped texts', async () => {
  const page = await achPage();
  const types = ['playtime', 'sessions', 'days', 'levels', 'story', 'gold', 'author', 'shards', 'runs'];
  const g = { id: 'g', achievements: [
    ...types.map((t, i) => ach('a' + i, t, 1, ['common', 'uncommon', 'rare', 'epic'][i % 4])),
    { id: 'odd', title: '<img src=x onerror=alert(1)>', description: '"quoted"', rule: { type: 'unknown', value: 1 }, rarity: 'x" onmouseover="alert(1)' },
  ] };
  const host = page.document.createElement('div');
  host.innerHTML = page.g('achievementsHtml')(g, ['a2', 'a3', 'odd']);
  const tiles = [...host.querySelectorAll('.ach-grid > .ach-tile')];
  assert.equal(tiles.length, 10);
  assert.deepEqual(tiles.map((t) => t.querySelector('b').textContent).slice(0, 2), ['T a0', 'T a1']);
  assert.deepEqual(tiles.map((t) => t.classList.contains('on')), [false, false, true, true, false, false, false, false, false, true]);
  assert.deepEqual(tiles.slice(0, 4).map((t) => [...t.classList].find((c) => c.startsWith('r-'))), ['r-common', 'r-uncommon', 'r-rare', 'r-epic']);
  const icons = tiles.slice(0, 9).map((t) => t.querySelector('.ach-ic svg').innerHTML);
  assert.equal(new Set(icons).size, 9, 'one drawing per rule type');
  const odd = tiles[9];
  assert.equal(odd.querySelector('.ach-ic').children.length, 0, 'other types have no icon');
  assert.equal(odd.querySelector('b').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(odd.querySelector('img'), null);
  assert.ok(odd.classList.contains('r-common'), 'an unknown rarity is not written into the markup');
  assert.equal(odd.getAttribute('onmouseover'), null);
});

test('the library shows the Progress and Achievements panels; the store page adds its achievements section', async () => {
  const games = [
    { id: 'demo', title: 'Demo', price: { amount: '0' }, progress_reader: 'skylark_v1', levels_total: 3,
      achievements: [ach('one', 'levels', 1), ach('gold', 'gold', 1, 'rare'), ach('all', 'levels', 3, 'epic')] },
    { id: 'plain', title: 'Plain', price: { amount: '0' } },
  ];
  const page = await achPage({
    token: 'tok',
    games,
    installed: { demo: { id: 'demo', version: '1', exe: 'x', size_bytes: 1, dir: '/g/d', local: false } },
    commands: { read_progress: () => ({ found: true, maps: [{ map: 1, time: 9, medal: 3, count: 4 }, { map: 2, time: 0, medal: 0, count: 1 }], shards: [0, 3, 1], story: 0 }) },
  });
  await page.g('syncAchievements({ quiet: true })');
  page.g(`libSelected = 'demo'; show('library')`);
  const body = page.document.querySelector('#lib-detail .lib-body');
  const [progress, achievements] = body.querySelectorAll('.ach-panel');
  assert.equal(body.firstElementChild, progress, 'at the top of the detail body');
  assert.equal(head(progress), 'Progress | 33%');
  assert.equal(progress.querySelector('.bar i').style.width, '33.3%');
  assert.equal(text(progress.querySelector('p')), '1 of 3 levels cleared · 1 gold · 4 of 9 shards');
  assert.equal(head(achievements), 'Achievements | 2 of 3');
  assert.equal(achievements.querySelector('.bar i').style.width, '66.7%');
  assert.equal(achievements.querySelectorAll('.ach-tile.on').length, 2);

  // With the account's record for the game, its play time joins the figure.
  page.g(`me = { stats: { playtime: [{ game: 'demo', seconds: 5400 }], achievements: [] } }; renderLibrary()`);
  assert.equal(head(page.document.querySelector('#lib-ach')), 'Achievements | 2 of 3 · 1.5 h played');
  page.g(`libSelected = 'plain'; renderLibrary()`);
  assert.equal(page.document.querySelector('#lib-detail .ach-panel'), null, 'no panels for a game without achievements');

  // The store page.
  const open = page.g('openGame');
  open('demo');
  const section = page.document.querySelector('#game-main > .game-ach');
  assert.equal(page.document.querySelector('#game-main').lastElementChild, section);
  assert.equal(text(section.querySelector('h2')), 'Achievements · 3');
  assert.equal(section.querySelectorAll('.ach-tile.on').length, 2);
  page.g('rerender()');
  assert.equal(page.document.querySelectorAll('.game-ach').length, 1, 'opening again writes the page whole');
  open('plain');
  assert.equal(page.document.querySelectorAll('.game-ach').length, 0);
});
