'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./harness');

const text = (el) => el.textContent.replace(/\s+/g, ' ').trim();
const ok = (body) => ({ status: 200, body: JSON.stringify(body) });
const HOSTILE = '<img src=x onerror="window.pwned=1"></style>';
const GAMES = [
  { id: 'lux', title: 'Lux', price: { amount: '0' }, cover: 'https://c.test/lux.png',
    achievements: [{ id: 'a', title: 'Alpha', rule: { type: 'sessions', value: 1 } }, { id: 'b', title: 'Beta', rule: { type: 'sessions', value: 9 } }] },
  { id: 'sky', title: 'Sky', price: { amount: '9.99' } },
  { id: 'pre', title: 'Pre', price: { amount: '19.99' }, status: 'preorder' },
];

async function profilePage(users) {
  const posts = [];
  const page = loadPage({
    commands: {
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token: 'tok' }, installed: {}, busy: [] }),
      fetch_catalog: () => ({ games: GAMES }),
    },
    fetch: (url, init) => {
      const path = url.replace('https://store.test', '');
      const method = (init && init.method) || 'GET';
      posts.push({ method, path, body: init && init.body ? JSON.parse(init.body) : null });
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
