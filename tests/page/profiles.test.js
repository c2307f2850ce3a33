'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, ok, readRequest } = require('./harness');

const HOSTILE = '<img src=x onerror="window.pwned=1"></style>';
const GAMES = [
  { id: 'lux', title: 'Lux', price: { amount: '0' }, cover: 'https://c.test/lux.png',
    achievements: [{ id: 'a', title: 'Alpha', rule: { type: 'sessions', value: 1 } }, { id: 'b', title: 'Beta', rule: { type: 'sessions', value: 9 } }] },
  { id: 'sky', title: 'Sky', price: { amount: '9.99' } },
  { id: 'pre', title: 'Pre', price: { amount: '19.99' }, status: 'preorder' },
];

// opts.games: the catalog; opts.storage: local storage; opts.answer(method,
// path, body) may answer a request before the defaults.
async function profilePage(users, opts = {}) {
  const posts = [];
  const page = loadPage({
    storage: opts.storage,
    commands: {
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token: 'tok' }, installed: {}, busy: [] }),
      fetch_catalog: () => ({ games: opts.games || GAMES }),
    },
    fetch: (url, init) => {
      const { path, method, body, headers } = readRequest(url, init);
      posts.push({ method, path, body, headers });
      const answered = opts.answer && opts.answer(method, path, body);
      if (answered) return answered;
      if (path === '/me') return ok({ user: { username: 'ada', display_name: 'Ada', badges: [] }, stats: {}, unread: 0, requests: 0 });
      if (path === '/owned') return ok({ owned: [] });
      if (path === '/loans') return ok({ lent: [], borrowed: [] });
      if (path === '/friends') return ok({ friends: [], incoming: [], outgoing: [] });
      const m = /^\/users\/([^/?]+)$/.exec(path);
      if (m && method === 'GET') return users[decodeURIComponent(m[1])] || { status: 404, body: '{"error":"no such player"}' };
      return ok({});
    },
  });
  page.posts = posts;
  await page.g('socialReady');
  await settle();
  return page;
}

const profile = (user, stats) => ok({ user: Object.assign({ username: 'x', display_name: 'X', avatar: '', badges: [], relation: 'none',
  status: 'offline', now_playing: '', created: Date.UTC(2024, 4, 2) / 1000, showcase: [], bio: '', accent: '#1f7fd8', background: '' }, user),
stats: Object.assign({ owned: [], playtime: [], achievements: [], friends: 0 }, stats) });

test('a profile: games in order, a CEO has every paid game, figures, showcase, names and bio as text', async () => {
  const page = await profilePage({
    boss: profile({ username: 'boss', display_name: HOSTILE, badges: ['ceo'], relation: 'friend', status: 'playing', now_playing: 'lux',
      bio: 'line one\n' + HOSTILE, accent: 'red;background:url(https://evil.test/)', background: 'javascript:alert(1)' }, {
      owned: ['sky', 'gone'], playtime: [{ game: 'lux', seconds: 7200, last_played: Date.UTC(2025, 0, 10) / 1000 }],
      achievements: [{ game: 'lux', ach: 'a' }, { game: 'lux', ach: 'zz' }], friends: 3 }),
    eve: profile({ username: 'eve', relation: 'self', background: 'https://b.test/bg.png', showcase: ['lux:b', 'nope:a', 'lux'] }),
  });
  const $ = (sel) => page.document.querySelector(sel);
  const $$ = (sel) => [...page.document.querySelectorAll(sel)].map(text);
  await page.g('openProfile("boss")');
  assert.equal(page.g('visibleView()'), 'profile');
  assert.equal(page.document.querySelector('[data-view].on'), null, 'no tab is marked');
  assert.equal(text($('.pf-name')), HOSTILE);
  assert.deepEqual($$('.pf-game-text b'), ['Sky', 'Lux', 'Pre'], 'owned, played, achievements, then the CEO\'s paid games');
  assert.equal(text([...page.document.querySelectorAll('.pf-game')][1].querySelector('.muted')),
    '2.0 h played · last ' + new Date(Date.UTC(2025, 0, 10)).toLocaleDateString());
  assert.deepEqual($$('.pf-game-text .muted').filter((t) => t.includes('achievements')), ['2 of 2 achievements']);
  assert.equal(text([...page.document.querySelectorAll('.pf-game')][0].querySelector('.muted')), 'Not played yet');
  assert.deepEqual($$('.pf-fig'), ['3Games', '2Achievements', '2.0 hPlayed', '3Friends']);
  assert.deepEqual($$('.pf-section h3'), ['Showcase', 'Games']);
  assert.deepEqual($$('.pf-section .ach-tile b'), ['Alpha'], 'an empty showcase shows the first achievements the catalog knows');
  assert.deepEqual($$('.pf-btns .btn'), ['Message', 'Remove friend']);
  assert.equal(text($('.pf-status')), 'Playing Lux');
  assert.equal($('.bio').textContent, 'line one\n' + HOSTILE);
  assert.equal($('#view-profile').style.getPropertyValue('--a1'), '#1f7fd8', 'an unknown accent is not applied');
  assert.equal($('.pf-banner img').getAttribute('src'), 'https://c.test/lux.png', 'a javascript: background gives way to the featured cover');
  assert.equal(page.document.querySelector('#view-profile img[src="x"]'), null);
  assert.equal(page.window.pwned, undefined);

  await page.g('openProfile("eve")');
  assert.equal($('.pf-banner img').getAttribute('src'), 'https://b.test/bg.png');
  assert.deepEqual($$('.pf-section .ach-tile b'), ['Beta']);
  assert.equal($('.bio').textContent, 'Write something about yourself in Edit profile.');
  assert.deepEqual($$('.pf-game-text b'), []);
  assert.deepEqual($$('.pf-section p.muted'), ['No games yet.']);

  await page.g('openProfile("nobody")');
  assert.deepEqual($$('#view-profile h1, #view-profile .form-msg.bad'), ['Profile', 'no such player']);
});

test('profile buttons follow the relation; actions post and open the profile again; the chip opens one\'s own', async () => {
  const relations = ['friend', 'requested', 'incoming', 'none', 'self'];
  const users = Object.fromEntries(relations.map((r) => [r, profile({ username: r, relation: r })]));
  users.ada = profile({ username: 'ada', relation: 'self' });
  const page = await profilePage(users);
  const $$ = (sel) => [...page.document.querySelectorAll(sel)];
  const want = {
    friend: [['Message', false], ['Remove friend', false]],
    requested: [['Request sent', true]],
    incoming: [['Accept friend request', false], ['Decline', false]],
    none: [['Add friend', false]],
    self: [['Edit profile', false]],
  };
  for (const r of relations) {
    await page.g(`openProfile(${JSON.stringify(r)})`);
    assert.deepEqual($$('.pf-btns .btn').map((b) => [text(b), b.disabled]), want[r], r);
  }
  const acts = [['incoming', 'pf-accept', '/friends/respond', { username: 'incoming', accept: true }],
    ['incoming', 'pf-decline', '/friends/respond', { username: 'incoming', accept: false }],
    ['friend', 'pf-remove', '/friends/remove', { username: 'friend' }], ['none', 'pf-add', '/friends/request', { username: 'none' }]];
  for (const [who, act, path, body] of acts) {
    await page.g(`openProfile(${JSON.stringify(who)})`);
    page.document.querySelector(`[data-act="${act}"]`).click();
    await settle(10);
    const posted = page.posts.filter((p) => p.method === 'POST' && p.path !== '/presence').at(-1);
    assert.deepEqual([posted.path, posted.body], [path, body], act);
    assert.equal(page.posts.at(-1).path, '/users/' + who, act + ': opened again');
  }
  page.document.getElementById('me-chip').click();
  await settle(10);
  assert.equal(text(page.document.querySelector('.pf-name')), 'X');
  assert.equal(page.posts.at(-1).path, '/users/ada');
});

// The editor's catalog: twelve offered pictures out of covers and screenshots
// with a repeat, unsafe addresses and one beyond the twelve; eight achievements.
const EDIT_GAMES = [
  { id: 'lux', title: 'Lux', price: { amount: '0' }, cover: 'https://c.test/1.png',
    screenshots: ['https://c.test/1.png', 'javascript:alert(1)', 'https://c.test/a.png");background:url(https://evil.test/',
      'data:image/png;base64,AAAA', 'http://c.test/2.png', 'https://c.test/3 4.png', 'https://c.test/5.png'],
    achievements: 'abcdefgh'.split('').map((id) => ({ id, title: 'Ach ' + id.toUpperCase(), rule: { type: 'sessions', value: 1 } })) },
  { id: 'sky', title: 'Sky', price: { amount: '9.99' }, cover: 'https://c.test/6.png',
    screenshots: [6, 7, 8, 9, 10, 11, 12, 13, 14].map((n) => 'https://c.test/s' + n + '.png') },
  { id: 'zed', title: 'Zed', price: { amount: '0' }, cover: 'https://c.test/late.png' },
];
const OFFERED = ['https://c.test/1.png', 'http://c.test/2.png', 'https://c.test/5.png', 'https://c.test/6.png',
  ...[6, 7, 8, 9, 10, 11, 12, 13].map((n) => 'https://c.test/s' + n + '.png')];
// Unlocked here: every achievement but "h", and one of a game the catalog lacks.
const UNLOCKED = JSON.stringify([...'gfedcba'].map((a) => 'lux:' + a).concat('gone:x'));

async function editorPage(self, answer) {
  const page = await profilePage({
    ada: profile(Object.assign({ username: 'ada', relation: 'self' }, self)),
    ada2: profile({ username: 'ada2', relation: 'self' }),
  }, { games: EDIT_GAMES, storage: { 'halcyon.ach': UNLOCKED }, answer });
  await page.g('openProfile("ada")');
  page.document.querySelector('[data-act="pf-edit"]').click();
  await settle();
  return page;
}

const lastPost = (page, path) => page.posts.filter((p) => p.method === 'POST' && p.path === path).at(-1);

test('the editor: limits, values as text, accents, twelve safe backgrounds, showcase; saving keeps the order and six', async () => {
  const page = await editorPage({ display_name: HOSTILE, bio: 'two\nlines ' + HOSTILE, accent: '#E0459B',
    background: 'http://c.test/2.png', showcase: ['lux:c', 'lux:a'] });
  const $ = (sel) => page.document.querySelector(sel);
  const $$ = (sel) => [...page.document.querySelectorAll(sel)];
  assert.equal(text($('#pf-editor h3')), 'Edit profile');
  assert.deepEqual($$('#pf-editor label').map(text), ['Profile picture', 'Display name', 'Username (friends find you with it)', 'Bio',
    'Accent colour', 'Profile background', 'Showcase (up to 6 achievements)']);
  assert.equal($('#pf-file').accept, 'image/png,image/jpeg,image/webp,image/gif');
  assert.deepEqual([$('#pf-display'), $('#pf-username'), $('#pf-bio')].map((f) => [f.maxLength, f.value]),
    [[32, HOSTILE], [24, 'ada'], [400, 'two\nlines ' + HOSTILE]]);
  assert.equal($('#view-profile img[src="x"]'), null);
  assert.equal(page.window.pwned, undefined);

  const swatches = $$('.pf-swatch');
  assert.equal(swatches.length, 8);
  assert.deepEqual(swatches.filter((b) => b.classList.contains('on')).map((b) => b.title), ['#e0459b'], 'the current accent is ringed');
  const bgs = $$('.pf-bg');
  assert.deepEqual(bgs.map((b) => b.querySelector('img').getAttribute('src')), OFFERED,
    'distinct, in catalog order, only http(s) addresses the service takes, twelve');
  assert.deepEqual(bgs.filter((b) => b.classList.contains('on')).map((b) => b.querySelector('img').getAttribute('src')), ['http://c.test/2.png']);
  assert.ok(bgs.every((b) => !b.getAttribute('style')), 'no address in a style');

  const options = $$('#pf-showcase option');
  assert.equal($('#pf-showcase').size, 5);
  assert.deepEqual(options.map((o) => [text(o), o.selected]), [...'abcdefg'].map((a) => ['Ach ' + a.toUpperCase() + ' (Lux)', 'ac'.includes(a)]),
    'unlocked here of catalog games, in catalog order, the showcase preselected');

  // Seven chosen: the showcase's own order first, then the list's; six saved.
  options.forEach((o) => { o.selected = true; });
  swatches[5].click();
  bgs[11].click();
  assert.deepEqual([swatches, bgs].map((g) => g.filter((b) => b.classList.contains('on')).length), [1, 1]);
  $('#pf-display').value = 'Ada L';
  $('#pf-username').value = '  ada2 ';
  $('#pf-bio').value = 'hi';
  $('#pf-save').click();
  await settle(20);
  assert.deepEqual(lastPost(page, '/me').body, { display_name: 'Ada L', bio: 'hi', accent: '#22c55e',
    background: 'https://c.test/s13.png', showcase: ['lux:c', 'lux:a', 'lux:b', 'lux:d', 'lux:e', 'lux:f'], username: 'ada2' });
  assert.equal(lastPost(page, '/me/avatar'), undefined, 'no picture chosen, none sent');
  const after = page.posts.slice(page.posts.indexOf(lastPost(page, '/me')) + 1).map((p) => p.method + ' ' + p.path);
  assert.deepEqual(after.filter((p) => p === 'GET /me' || p.startsWith('GET /users/')), ['GET /me', 'GET /users/ada2'],
    'the account reloads, then the profile opens under the new name');
  assert.equal(text($('#toast')), 'Profile saved');
  assert.equal($('#pf-editor').children.length, 0);
});

test('a CEO\'s editor has no username field and saves the current one; Cancel empties the slot', async () => {
  const page = await editorPage({ badges: ['ceo'], accent: 'red;x:url(y)', background: 'https://c.test/a.png");x:url(y' });
  const $ = (sel) => page.document.querySelector(sel);
  assert.equal($('#pf-username'), null);
  assert.equal($('.pf-note'), null, 'no note while there are achievements to show');
  assert.ok(![...page.document.querySelectorAll('#pf-editor label')].some((l) => text(l).startsWith('Username')));
  assert.deepEqual([...page.document.querySelectorAll('.pf-swatch.on, .pf-bg.on')].map((b) => b.title), ['#1f7fd8'],
    'an unknown accent rings the first; an unsafe background frames none');
  $('#pf-save').click();
  await settle(20);
  const body = lastPost(page, '/me').body;
  assert.deepEqual([body.username, body.accent, body.background, body.showcase], ['ada', '#1f7fd8', '', []]);
  assert.equal(page.posts.at(-1).path, '/users/ada');

  page.document.querySelector('[data-act="pf-edit"]').click();
  assert.equal(text($('#pf-editor h3')), 'Edit profile');
  $('#pf-cancel').click();
  assert.equal($('#pf-editor').innerHTML, '');
});

test('saving with a picture: the file goes first as itself; failures show as text in the message line', async () => {
  let avatar = null;
  let me = null;
  const page = await editorPage({}, (method, path) => {
    if (method === 'POST' && path === '/me/avatar') return avatar();
    if (method === 'POST' && path === '/me') return me();
    return null;
  });
  const { document, window } = page;
  const $ = (sel) => document.querySelector(sel);
  const png = new window.File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'me.png', { type: 'image/png' });
  const choose = (file) => {
    Object.defineProperty($('#pf-file'), 'files', { value: file ? [file] : [], configurable: true });
    $('#pf-file').dispatchEvent(new window.Event('change'));
  };
  const save = async () => {
    const before = page.posts.length;
    $('#pf-save').click();
    assert.equal($('#pf-save').disabled, true);
    assert.equal(text($('#pf-edit-msg')), 'Saving…');
    await settle(20);
    return page.posts.slice(before).filter((p) => p.method === 'POST').map((p) => p.path);
  };
  const msg = () => [$('#pf-edit-msg').textContent, $('#pf-edit-msg').className, $('#pf-save').disabled];

  const uploaded = () => ok({ avatar: '/avatars/0123456789abcdef0123456789abcdef.png' });
  const saved = () => ok({ ok: true });
  const cases = [
    ['a picture over 2 MiB', null, saved, [], 'the picture is larger than 2 MiB',
      new window.File([new Uint8Array(2 * 1024 * 1024 + 1)], 'big.png', { type: 'image/png' })],
    ['a refusal of the picture', () => ({ status: 400, body: JSON.stringify({ error: HOSTILE }) }), saved, ['/me/avatar'], HOSTILE],
    ['an answer that is not JSON', () => ({ status: 502, body: '<html>' }), saved, ['/me/avatar'], 'Upload failed'],
    ['a refused profile after the upload', uploaded, () => ({ status: 409, body: JSON.stringify({ error: 'that username is taken' }) }),
      ['/me/avatar', '/me'], 'that username is taken'],
  ];
  for (const [what, avatarAnswer, meAnswer, posts, shown, file = png] of cases) {
    choose(file);
    avatar = avatarAnswer;
    me = meAnswer;
    assert.deepEqual(await save(), posts, what);
    assert.deepEqual(msg(), [shown, 'form-msg bad', false], what);
  }
  assert.equal($('#pf-editor img[src="x"]'), null);
  assert.equal(window.pwned, undefined);

  // Uploaded already: the retry sends only the profile, then it opens again.
  me = saved;
  avatar = uploaded;
  assert.deepEqual(await save(), ['/me']);
  assert.equal(text($('#toast')), 'Profile saved');

  page.document.querySelector('[data-act="pf-edit"]').click();
  choose(png);
  // The file is read on the real clock.
  for (let i = 0; i < 200 && !$('.pf-pic .avatar img'); i++) await new Promise((r) => setTimeout(r, 5));
  assert.match($('.pf-pic .avatar img').getAttribute('src'), /^data:image\/png;base64,/, 'the chosen picture is previewed');
  choose(undefined);
  assert.equal(text($('.pf-pic .avatar')), 'X', 'a chooser left empty shows the current picture again');
  choose(png);
  assert.deepEqual(await save(), ['/me/avatar', '/me']);
  const upload = lastPost(page, '/me/avatar');
  assert.equal(upload.body, png, 'the file itself is the body');
  assert.equal(upload.headers['Content-Type'], 'image/png');
  assert.equal(upload.headers.Authorization, 'Bearer tok');
});
