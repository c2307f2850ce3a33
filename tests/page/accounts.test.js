'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, ok, fail, click, readRequest } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));
const cards = (page) => [...page.document.querySelectorAll('#notify-stack .ncard')]
  .map((c) => [c.className.replace(/^ncard k-/, ''), text(c.querySelector('.n-title')), c.querySelector('.n-body') ? text(c.querySelector('.n-body')) : '']);

const NOW_S = Date.UTC(2025, 0, 15, 12) / 1000;   // the harness clock's start
const account = (user, extra) => Object.assign({
  user: Object.assign({ username: 'ada', display_name: 'Ada', avatar: '', badges: [] }, user),
  stats: { playtime: [], achievements: [] },
  unread: 0,
  requests: 0,
}, extra);

// A page with a bridge that keeps the token as the host does and a scripted
// store service: `service` maps "METHOD /path" to an answer or a function of
// the request body. Every request is in `posts`.
async function accPage({ token = '', service = {}, games = [], storage = {} } = {}) {
  const posts = [];
  const host = { token };
  const page = loadPage({
    storage,
    commands: {
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token: host.token }, installed: {}, busy: [] }),
      fetch_catalog: () => ({ games }),
      set_token: (a) => { host.token = a.token; return null; },
      cloud_sync: () => 'same',
    },
    fetch: (url, init) => {
      const { path, method, body, auth } = readRequest(url, init);
      posts.push({ method, path, body, auth });
      const answer = service[method + ' ' + path];
      return typeof answer === 'function' ? answer(body, auth) : answer || { status: 404, body: '{"error":"not found"}' };
    },
  });
  page.posts = posts;
  page.host = host;
  page.service = service;
  await page.g('socialReady');
  await settle();
  return page;
}

test('owns and released: CEO, borrowed, lent out, owned or free; loans end by the clock', async () => {
  const page = await accPage();
  const paid = (id, more) => Object.assign({ id, price: { amount: '9.99', currency: 'USD' } }, more);
  const free = (id) => ({ id, price: { amount: '0' } });
  page.g(`ownedRemote = new Set(['bought', 'lentpaid']);
    loans = {
      lent: [{ id: 1, game: 'lentpaid', ends: ${NOW_S + 60}, username: 'bob' }, { id: 2, game: 'lentfree', ends: ${NOW_S + 60} },
             { id: 3, game: 'bought', ends: ${NOW_S - 1} }],
      borrowed: [{ id: 4, game: 'borrowed', ends: ${NOW_S + 120}, username: 'cy' }, { id: 5, game: 'gone', ends: ${NOW_S} }],
    };`);
  const owns = (g) => page.g('owns')(g);
  const cases = [
    // game, owned as a player, owned as a CEO
    [free('freebie'), true, true],
    [paid('bought'), true, true],            // its loan ended a second ago
    [paid('stranger'), false, true],
    [paid('borrowed'), true, true],
    [paid('gone'), false, true],             // a loan ending now has ended
    [paid('lentpaid'), false, true],
    [free('lentfree'), false, true],         // lent out beats free
  ];
  for (const [g, want] of cases) assert.equal(owns(g), want, g.id);
  assert.equal(owns(undefined), false);

  // Forty seconds on nothing changed; sixty-one on the lent copy is back and
  // the next minute the borrowed one is gone, without a request.
  const accountAsked = () => page.posts.filter((p) => p.auth).length;
  const before = accountAsked();
  page.clock.advance(40 * 1000);
  assert.deepEqual([owns(paid('lentpaid')), owns(paid('borrowed'))], [false, true]);
  page.clock.advance(21 * 1000);
  assert.deepEqual([owns(paid('lentpaid')), owns(free('lentfree')), owns(paid('borrowed'))], [true, true, true]);
  page.clock.advance(60 * 1000);
  assert.equal(owns(paid('borrowed')), false);
  assert.equal(page.g('borrowedIn("borrowed")'), null);
  assert.equal(accountAsked(), before, 'no request decides a loan\'s end');

  const later = { id: 'pre', price: { amount: '5' }, status: 'preorder', release_date: '2099-03-04' };
  assert.equal(page.g('released')(later), false);
  page.g("me = { user: { username: 'boss', badges: ['founder', 'ceo'] } }");
  assert.equal(page.g('isCeo()'), true);
  for (const [g, , want] of cases) assert.equal(owns(g), want, 'CEO: ' + g.id);
  assert.equal(page.g('released')(later), true, 'a CEO plays before the release date');
  const box = page.document.createElement('div');
  box.innerHTML = page.g('actionButton')(later);
  assert.equal(text(box), 'Install', 'a pre-order offers Install to a CEO');
});

test('loadMe: the account, its purchases and loans; account achievements join quietly', async () => {
  const me = account({}, { stats: { playtime: [], achievements: [
    { game: 'lux', ach: 'first' }, { game: 'lux', ach: 'old' }, { game: 7, ach: 'bad' }, null,
  ] } });
  const page = await accPage({
    token: 'tok',
    storage: { 'halcyon.ach': JSON.stringify(['lux:old']) },
    games: [{ id: 'lux', title: 'Lux', price: { amount: '0' }, achievements: [{ id: 'first', title: 'First', rule: { type: 'sessions', value: 99 } }] }],
    service: {
      'GET /me': ok(me),
      'GET /owned': ok({ owned: [{ game: 'bought' }, { game: 3 }, { game: 'other' }] }),
      'GET /loans': fail(503, 'busy'),
      'POST /presence': ok({ unread: 0, requests: 0 }),
    },
  });
  assert.equal(page.g('me.user.username'), 'ada');
  assert.deepEqual([...page.g('ownedRemote')], ['bought', 'other']);
  assert.deepEqual(plain(page.g('loans')), { lent: [], borrowed: [] }, 'a failing /loans gives empty lists');
  assert.deepEqual(JSON.parse(page.window.localStorage.getItem('halcyon.ach')).sort(), ['lux:first', 'lux:old']);
  assert.deepEqual(cards(page), [], 'no pop-up for achievements unlocked before');
  assert.deepEqual(page.posts.filter((p) => p.auth && p.path !== '/discover').map((p) => p.method + ' ' + p.path + ' ' + p.auth),
    ['GET /me', 'GET /owned', 'GET /loans', 'POST /presence', 'GET /friends'].map((r) => r + ' Bearer tok'));
  assert.equal(text(page.document.getElementById('me-name')), 'Ada');
  assert.equal(page.document.getElementById('me-av').textContent, 'A');

  // Loans are read with their numbers; rows without a game are dropped.
  page.service['GET /loans'] = ok({ lent: [{ id: 1, game: 'x', ends: String(NOW_S + 9) }, { id: 2, ends: 1 }], borrowed: 'no' });
  await page.g('loadMe()');
  assert.deepEqual(plain(page.g('loans')), { lent: [{ id: 1, game: 'x', ends: NOW_S + 9 }], borrowed: [] });
});

test('loadMe failures: an error naming sign-in clears the token, any other keeps it; both sign the page out', async () => {
  const cases = [
    // what fails, its answer, token cleared
    ['GET /me', fail(401, 'Your session has ended, please SIGN IN again'), true],
    ['GET /owned', fail(401, 'please sign in'), true],
    ['GET /me', fail(503, 'the service is busy'), false],
    ['GET /owned', { status: 500, body: 'oops' }, false],
    ['GET /me', ok({ unread: 1 }), false],
  ];
  for (const [what, answer, cleared] of cases) {
    const page = await accPage({
      token: 'tok',
      service: {
        'GET /me': ok(account({ badges: ['ceo'] })),
        'GET /owned': ok({ owned: [{ game: 'bought' }] }),
        'GET /loans': ok({ lent: [], borrowed: [{ id: 1, game: 'b', ends: NOW_S + 99 }] }),
        [what]: answer,
      },
    });
    const label = what + ' ' + answer.body;
    assert.equal(page.g('me'), null, label);
    assert.equal(page.g('isCeo()'), false, label);
    assert.equal(page.g('ownedRemote.size'), 0, label);
    assert.equal(page.g('borrowedIn("b")'), null, label);
    assert.equal(page.host.token, cleared ? '' : 'tok', label);
    assert.equal(page.g('token()'), cleared ? '' : 'tok', label);
    assert.equal(page.calls.filter((c) => c.name === 'set_token').length, cleared ? 1 : 0, label);
    assert.equal(text(page.document.getElementById('me-name')), 'Sign in', label);
    assert.equal(page.document.getElementById('fr-badge').hidden, true, label);
  }
});

test('avatars in three sizes with an initial or the service\'s picture; badges in order, unknown ones skipped', async () => {
  const page = await accPage();
  const html = (user, size) => {
    const box = page.document.createElement('div');
    box.innerHTML = page.g('avatarHtml')(user, size);
    return box.firstElementChild;
  };
  const cases = [
    [{ display_name: 'zoë', username: 'z' }, undefined, 'avatar', 'Z', null],
    [{ display_name: '', username: 'bob' }, 'md', 'avatar md', 'B', null],
    [{}, 'lg', 'avatar lg', '?', null],
    [null, 'xl', 'avatar', '?', null],
    [{ display_name: '  ébène' }, 'md', 'avatar md', 'É', null],
    [{ display_name: 'P', avatar: '/avatars/a1.png' }, 'lg', 'avatar lg', '', 'https://store.test/avatars/a1.png'],
    [{ display_name: 'P', avatar: '//evil.test/a.png' }, undefined, 'avatar', 'P', null],
    [{ display_name: 'P', avatar: 'javascript:alert(1)' }, undefined, 'avatar', 'P', null],
    [{ display_name: 'P', avatar: 'https://evil.test/a.png' }, undefined, 'avatar', 'P', null],
    [{ display_name: '<img src=x onerror=alert(1)>' }, undefined, 'avatar', '<', null],
  ];
  for (const [user, size, cls, letter, src] of cases) {
    const el = html(user, size);
    const label = JSON.stringify(user) + ' ' + size;
    assert.equal(el.className, cls, label);
    assert.equal(el.textContent, letter, label);
    const img = el.querySelector('img');
    assert.equal(img ? img.getAttribute('src') : null, src, label);
    assert.equal(el.querySelectorAll('img').length, src ? 1 : 0, label);
  }

  const box = page.document.createElement('div');
  box.innerHTML = page.g('badgeHtml')(['founder', 'toString', 'ceo', '<b>x</b>', 7, 'contributor', 'developer']);
  assert.deepEqual([...box.children].map((b) => [b.className, text(b), !!b.querySelector('svg')]), [
    ['badge b-founder', 'Founder', true], ['badge b-ceo', 'CEO', true],
    ['badge b-contributor', 'Contributor', true], ['badge b-developer', 'Developer', true],
  ]);
  assert.equal(page.g('badgeHtml')('ceo'), '');
  box.innerHTML = page.g('badgeHtml')(['ceo'], true);
  assert.deepEqual([box.firstElementChild.title, text(box)], ['CEO', ''], 'the compact form is the icon, named by its title');
});

test('the sign-in dialog: both modes, the switch link, owner sign-up, the focus', async () => {
  const page = await accPage();
  const $ = (sel) => page.document.querySelector(sel);
  click(page, $('#me-chip'));
  assert.equal($('#auth').hidden, false, 'signed out, the chip opens the dialog');
  const view = () => ({
    heading: text($('#auth-title')),
    submit: text($('#auth-submit')),
    swap: text($('#auth-swap')),
    fill: $('#auth-pass').getAttribute('autocomplete'),
    owner: !$('#auth-owner-row').hidden,
    fields: [...page.document.querySelectorAll('#auth label')].filter((l) => !l.closest('[hidden]')).map(text),
    msg: text($('#auth-msg')),
  });
  const login = { heading: 'Sign in to Halcyon', submit: 'Sign in', swap: 'New here? Create an account', fill: 'current-password',
    owner: false, fields: ['Email', 'Password'], msg: '' };
  const register = { heading: 'Create your Halcyon account', submit: 'Create account', swap: 'Already have an account? Sign in',
    fill: 'new-password', owner: false, fields: ['Email', 'Password'], msg: '' };
  assert.deepEqual(view(), login);
  assert.equal(page.document.activeElement, $('#auth-email'));
  assert.equal($('#auth-email').type, 'email');
  assert.ok($('#auth-email').required && $('#auth-pass').required);
  assert.equal(text($('#auth-owner-link')), 'Owner sign-up');
  assert.equal(text($('#auth .close-x')), '×');
  click(page, $('#auth-swap'));
  assert.deepEqual(view(), register);
  click(page, $('#auth-swap'));
  assert.deepEqual(view(), login);
  click(page, $('#auth-owner-link'));
  assert.deepEqual(view(), Object.assign({}, register, { heading: 'Owner account', owner: true, fields: ['Email', 'Password', 'Owner code'] }));
  click(page, $('#auth .close-x'));
  assert.equal($('#auth').hidden, true);
});

test('submitting: errors stay in the dialog; success stores the token, loads the account and welcomes', async () => {
  const hostile = '<img src=x onerror="window.pwned=1">';
  const page = await accPage({
    service: {
      'POST /auth/login': (b) => (b.password === 'right-password'
        ? ok({ token: 'tok-ada', user: { display_name: hostile, badges: [] } })
        : fail(401, 'wrong e-mail or password')),
      'POST /auth/register': fail(403, 'that owner code is not right'),
      'GET /me': ok(account({ display_name: hostile, username: 'ada', badges: ['developer'] }, { unread: 2, requests: 1 })),
      'GET /owned': ok({ owned: [] }),
      'GET /loans': ok({ lent: [], borrowed: [] }),
      'POST /presence': ok({ unread: 0, requests: 0 }),
    },
  });
  const $ = (sel) => page.document.querySelector(sel);
  const submit = async (email, password, owner) => {
    $('#auth-email').value = email;
    $('#auth-pass').value = password;
    if (owner != null) $('#auth-owner').value = owner;
    $('#auth-submit').click();
    assert.ok(['Signing in…', 'Creating your account…'].includes(text($('#auth-msg'))));
    await settle(20);
  };
  page.g('openAuth()');
  await submit(' ada@x.test ', 'nope');
  assert.equal(text($('#auth-msg')), 'wrong e-mail or password');
  assert.ok($('#auth-msg').classList.contains('bad'));
  assert.equal($('#auth').hidden, false);
  assert.deepEqual(page.posts.at(-1).body, { email: 'ada@x.test', password: 'nope' }, 'trimmed e-mail, no owner code');

  page.g('openAuth("register")');
  await submit('boss@x.test', 'long-password', '  not-it ');
  assert.deepEqual(page.posts.at(-1), { method: 'POST', path: '/auth/register', auth: undefined,
    body: { email: 'boss@x.test', password: 'long-password' } }, 'no owner code outside owner mode');
  page.g('openOwnerSignUp()');
  await submit('boss@x.test', 'long-password', '  not-it ');
  assert.deepEqual(page.posts.at(-1).body, { email: 'boss@x.test', password: 'long-password', owner_code: 'not-it' });
  assert.equal(text($('#auth-msg')), 'that owner code is not right');
  assert.equal(page.host.token, '');

  page.g('openAuth()');
  const from = page.posts.length;
  await submit('ada@x.test', 'right-password');
  assert.equal($('#auth').hidden, true);
  assert.equal($('#auth-pass').value, '');
  assert.equal(page.host.token, 'tok-ada');
  assert.deepEqual(page.posts.slice(from).map((p) => p.method + ' ' + p.path + ' ' + (p.auth || '')), [
    'POST /auth/login ', 'GET /me Bearer tok-ada', 'GET /owned Bearer tok-ada', 'GET /loans Bearer tok-ada',
    'POST /presence Bearer tok-ada',
  ]);
  assert.deepEqual(cards(page).at(-1), ['system', 'Welcome, ' + hostile, "You're signed in."]);
  // Names from the service are text everywhere they show.
  assert.equal(text($('#me-name')), hostile);
  assert.equal(page.document.querySelector('#me-chip img, #notify-stack img'), null);
  assert.equal($('#me-chip .badge.b-developer').title, 'Developer');
  page.g('show("settings")');
  assert.equal(text($('#card-account p')), 'Signed in as ' + hostile + ' (@ada)');
  assert.equal($('#card-account img'), null);
  assert.equal(page.window.pwned, undefined);
  // The presence answer's counts replace the ones /me gave.
  assert.equal($('#fr-badge').hidden, true);
});

test('an owner account is welcomed with CEO access; the Account card, signing out and in as another player', async () => {
  const boss = account({ username: 'boss', display_name: 'Boss', badges: ['ceo'] });
  const cy = account({ username: 'cy', display_name: 'Cy' });
  const page = await accPage({
    service: {
      'POST /auth/register': ok({ token: 'tok-boss', user: { display_name: 'Boss', badges: ['ceo'] } }),
      'POST /auth/login': ok({ token: 'tok-cy', user: { display_name: 'Cy', badges: [] } }),
      'GET /me': (_, auth) => ok(auth === 'Bearer tok-boss' ? boss : cy),
      'GET /owned': ok({ owned: [] }),
      'GET /loans': (_, auth) => ok(auth === 'Bearer tok-boss'
        ? { lent: [], borrowed: [{ id: 1, game: 'lent-to-boss', ends: NOW_S + 999 }] } : { lent: [], borrowed: [] }),
      'POST /presence': ok({ unread: 0, requests: 0 }),
      'POST /auth/logout': fail(500, 'down'),
    },
  });
  const $ = (sel) => page.document.querySelector(sel);
  page.g('show("settings")');
  assert.equal(text($('#card-account p')), 'Not signed in.');
  click(page, $('#acct-btn'));
  assert.equal($('#auth').hidden, false);
  page.g('openOwnerSignUp()');
  $('#auth-email').value = 'boss@x.test';
  $('#auth-pass').value = 'long-password';
  $('#auth-owner').value = 'the-code';
  $('#auth-submit').click();
  await settle(20);
  assert.deepEqual(cards(page).at(-1), ['system', 'Welcome, Boss', 'CEO access: every game is yours.']);
  page.g('show("settings")');
  assert.equal(text($('#card-account p')), 'Signed in as Boss (@boss) · CEO');
  assert.equal(text($('#acct-btn')), 'Sign out');
  assert.equal(page.g('borrowedIn("lent-to-boss") != null'), true);

  click(page, $('#acct-btn'));
  await settle(20);
  assert.equal(page.host.token, '', 'a failing logout still signs out here');
  assert.ok(page.posts.some((p) => p.path === '/auth/logout' && p.auth === 'Bearer tok-boss'));
  assert.equal(page.g('visibleView()'), 'store');
  assert.equal(text($('#me-name')), 'Sign in');
  assert.equal(page.g('me'), null);

  page.g('openAuth()');
  $('#auth-email').value = 'cy@x.test';
  $('#auth-pass').value = 'long-password';
  $('#auth-submit').click();
  await settle(20);
  assert.equal(page.g('me.user.username'), 'cy');
  assert.equal(page.g('owns')({ id: 'lent-to-boss', price: { amount: '5' } }), false, 'nothing of the first player stays owned');
  assert.equal(page.g('isCeo()'), false);
});

test('heartbeat: presence with what is played; requests and messages notify once, not while the chat shows', async () => {
  let counts = { requests: 2, unread: 0 };
  const page = await accPage({
    token: 'tok',
    games: [{ id: 'lux', title: 'Lux', price: { amount: '0' } }],
    service: {
      'GET /me': ok(account({})),
      'GET /owned': ok({ owned: [] }),
      'GET /loans': ok({ lent: [], borrowed: [] }),
      'POST /presence': () => ok(counts),
    },
  });
  const $ = (sel) => page.document.querySelector(sel);
  const presence = () => page.posts.filter((p) => p.path === '/presence');
  assert.deepEqual(presence().map((p) => p.body), [{ playing: '' }], 'reported at start-up');
  assert.deepEqual(cards(page), [['friend', 'New friend request', 'Someone wants to be your friend.']],
    'the first answer with pending requests notifies at once');
  assert.equal(text($('#fr-badge')), '2');
  click(page, $('#notify-stack .ncard'));
  assert.equal(page.g('visibleView()'), 'friends', 'the card shows the Friends view');
  page.g('show("store")');

  // Each turn's cards: the earlier ones have timed out by the next turn.
  const beat = async (next) => {
    counts = next;
    page.clock.advance(30 * 1000);
    await settle(10);
    return cards(page);
  };
  const message = (n) => ['message', 'New message', `You have ${n} unread message${n > 1 ? 's' : ''}.`];
  const request = ['friend', 'New friend request', 'Someone wants to be your friend.'];
  page.g('playingNow = "lux"');
  assert.deepEqual(await beat({ requests: 2, unread: 1 }), [message(1)]);
  assert.deepEqual(presence().at(-1).body, { playing: 'lux' });
  assert.deepEqual(await beat({ requests: 1, unread: 1 }), [], 'fewer or the same: nothing');
  assert.deepEqual(await beat({ requests: 2, unread: 3 }), [request, message(3)]);
  assert.equal(text($('#fr-badge')), '5');

  // A chat open in the visible Friends view reads its own messages.
  page.g('chatWith = "bob"; show("friends")');
  assert.deepEqual(await beat({ requests: 2, unread: 4 }), []);
  page.g('show("store")');
  assert.deepEqual(await beat({ requests: 2, unread: 5 }), [message(5)], 'with the Friends view hidden it notifies');
  page.g('chatWith = null; show("friends")');
  assert.deepEqual(await beat({ requests: 2, unread: 6 }), [message(6)], 'the Friends view without a chat notifies');

  // Failures are silent and keep the counts; signed out, nothing is sent.
  page.service['POST /presence'] = fail(503, 'busy');
  assert.deepEqual(await beat(counts), []);
  assert.equal(text($('#fr-badge')), '8');
  page.host.token = '';
  await page.g('refreshState()');
  const sent = presence().length;
  await page.g('heartbeat()');
  page.clock.advance(60 * 1000);
  await settle();
  assert.equal(presence().length, sent);
});
