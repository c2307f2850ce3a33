'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, ok, fail, click, readRequest } = require('./harness');

const cards = (page) => [...page.document.querySelectorAll('#notify-stack .ncard')]
  .map((c) => [text(c.querySelector('.n-title')), c.querySelector('.n-body') ? text(c.querySelector('.n-body')) : '', !!c.querySelector('.avatar')]);
const HOSTILE = '<img src=x onerror="window.pwned=1"></style>';

const friend = (id, status, more) => Object.assign({ id, username: 'u' + id, display_name: 'F' + id, avatar: '', status, now_playing: '', unread: 0 }, more);

// A signed-in page ("me", @ada) whose Friends answer is `lists.friends` etc.
// The message sound is a file, so every time it plays is in `sounds`.
async function friendsPage({ service = {}, lists = {} } = {}) {
  const posts = [];
  const sounds = [];
  const answers = Object.assign({
    'GET /me': ok({ user: { username: 'ada', display_name: 'Ada', badges: [] }, stats: {}, unread: 0, requests: 0 }),
    'GET /owned': ok({ owned: [] }),
    'GET /loans': ok({ lent: [], borrowed: [] }),
    'POST /presence': ok({ unread: 0, requests: 0 }),
    'GET /friends': () => ok(Object.assign({ friends: [], incoming: [], outgoing: [] }, lists)),
  }, service);
  const page = loadPage({
    storage: { 'halcyon.sounds': JSON.stringify({ volume: 1, kinds: { message: 'custom' }, custom: { message: 'data:audio/wav;base64,AA' } }) },
    commands: {
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token: 'tok' }, installed: {}, busy: [] }),
      fetch_catalog: () => ({ games: [{ id: 'lux', title: 'Lux', price: { amount: '0' } }] }),
    },
    fetch: (url, init) => {
      const { path, method, body } = readRequest(url, init);
      posts.push({ method, path, body });
      const answer = answers[method + ' ' + path];
      return typeof answer === 'function' ? answer(body) : answer || fail(404, 'not found');
    },
  });
  page.window.Audio = class {
    constructor(src) { sounds.push(src); }
    play() { return Promise.resolve(); }
  };
  page.posts = posts;
  page.sounds = sounds;
  page.answers = answers;
  page.lists = lists;
  await page.g('socialReady');
  await settle();
  return page;
}

test('watchFriends: transitions notify once with the avatar; a friend seen for the first time is only recorded', async () => {
  const page = await friendsPage({ lists: { friends: [friend(1, 'offline'), friend(2, 'online'), friend(3, 'offline'), friend(4, 'playing', { now_playing: 'lux' })] } });
  assert.deepEqual(cards(page), [], 'the first look only records');
  const turn = async (friends) => {
    page.lists.friends = friends;
    page.clock.advance(60 * 1000);
    await settle(10);
    return cards(page);
  };
  // before -> after: 1 offline -> playing, 2 online -> playing (a game from a PC), 3 offline -> online,
  // 4 playing -> playing, 5 first seen playing.
  assert.deepEqual(await turn([
    friend(1, 'playing', { now_playing: 'lux' }), friend(2, 'playing', { now_playing: 'My <b>Mod</b>' }),
    friend(3, 'online'), friend(4, 'playing', { now_playing: 'lux' }), friend(5, 'playing', { now_playing: 'lux' }),
  ]), [['F1 is online', 'Playing Lux', true], ['F2 is playing', 'My <b>Mod</b>', true], ['F3 is online', '', true]]);
  // playing -> online and online -> offline say nothing; offline -> online again does.
  assert.deepEqual(await turn([friend(1, 'online'), friend(2, 'offline'), friend(3, 'offline')]), []);
  assert.deepEqual(await turn([friend(1, 'online'), friend(2, 'online', { display_name: HOSTILE })]), [[HOSTILE + ' is online', '', true]]);
  assert.equal(page.document.querySelector('#notify-stack img'), null);
  // Failures are silent.
  page.answers['GET /friends'] = fail(503, 'busy');
  assert.deepEqual(await turn([]), []);
});

test('the Friends view: requests, three groups with counts and dots, unread pills, names as text', async () => {
  const page = await friendsPage({ lists: {
    friends: [
      friend(1, 'offline', { unread: 2 }), friend(2, 'playing', { now_playing: 'lux' }), friend(3, 'online', { display_name: HOSTILE }),
      friend(4, 'playing', { now_playing: 'Someone\'s game' }), friend(5, 'weird'),
    ],
    incoming: [{ username: 'cy', display_name: 'Cy', avatar: '' }],
    outgoing: [{ username: 'dee', display_name: 'Dee', avatar: '' }],
  } });
  page.g('show("friends")');
  await settle(10);
  const $$ = (sel) => [...page.document.querySelectorAll(sel)];
  assert.deepEqual($$('#fr-requests .fr-head, #fr-requests .fr-row').map(text), [
    'Friend requests', 'CCy@cyAcceptDecline', 'Sent', 'DDeePending']);
  assert.deepEqual($$('#fr-items .fr-head').map(text), ['Playing — 2', 'Online — 1', 'Offline — 2']);
  assert.deepEqual($$('#fr-items .fr-row').map((r) => [text(r.querySelector('.fr-name')), text(r.querySelector('.fr-sub')),
    r.querySelector('.sdot').className, r.querySelector('.pill') ? text(r.querySelector('.pill')) : '']), [
    ['F2', 'Playing Lux', 'sdot s-playing', ''],
    ['F4', 'Playing Someone\'s game', 'sdot s-playing', ''],
    [HOSTILE, 'Online', 'sdot s-online', ''],
    ['F1', 'Offline', 'sdot s-offline', '2'],
    ['F5', 'Offline', 'sdot s-offline', ''],
  ]);
  assert.equal(page.document.querySelector('#fr-items img'), null);
  assert.deepEqual($$('#fr-chat h2, #fr-chat p').map(text), ['Your friends',
    'Pick a friend to chat, or open their profile to see their games and achievements.']);

  // Accept: the answer, then the list and presence again; a failure leaves the list.
  page.answers['POST /friends/respond'] = ok({});
  page.lists.incoming = [];
  click(page, page.document.querySelector('[data-act="fr-accept"]'));
  await settle(10);
  assert.deepEqual(page.posts.filter((p) => p.method === 'POST' && p.path !== '/presence').at(-1), { method: 'POST', path: '/friends/respond', body: { username: 'cy', accept: true } });
  assert.ok(page.posts.at(-1).path === '/presence');
  assert.deepEqual($$('#fr-requests .fr-head').map(text), ['Sent']);

  // No friends; signed out.
  page.lists.friends = [];
  page.lists.outgoing = [];
  await page.g('renderFriends()');
  assert.deepEqual($$('#fr-items > *').map(text), ['Friends', 'No friends yet. Add someone by their username.']);
  page.answers['POST /auth/logout'] = ok({});
  page.g('state.settings.token = ""');
  await page.g('renderFriends()');
  assert.equal(text(page.document.getElementById('fr-items')), '');
  assert.deepEqual($$('#fr-chat h2, #fr-chat p, #fr-chat button').map(text), ['Friends',
    'Sign in to add friends, chat and see what they\'re playing.', 'Sign in']);
  click(page, page.document.getElementById('fr-signin'));
  assert.equal(page.document.getElementById('auth').hidden, false);
  assert.equal(page.window.pwned, undefined);
});

test('finding players: two letters at least, never oneself, Add friend then Request sent or Friends', async () => {
  const page = await friendsPage({ service: {
    'GET /users/search?q=ad': ok({ users: [{ username: 'ADA', display_name: 'Me' }, { username: 'adam', display_name: HOSTILE }, { username: 'adele', display_name: 'Adele' }] }),
    'GET /users/search?q=%C3%A9t%C3%A9': ok({ users: [{ username: 'ada', display_name: 'Me' }] }),
    'POST /friends/request': (b) => (b.username === 'adele' ? ok({ status: 'friend' }) : ok({ status: 'requested' })),
  } });
  const $ = (sel) => page.document.querySelector(sel);
  const search = async (q) => {
    $('#fr-q').value = q;
    $('#fr-add').dispatchEvent(new page.window.Event('submit', { bubbles: true, cancelable: true }));
    await settle(10);
    return [text($('#fr-msg')), $('#fr-msg').classList.contains('bad'), [...page.document.querySelectorAll('#fr-found .fr-row')].map((r) => text(r.querySelector('.fr-name')))];
  };
  const before = page.posts.length;
  assert.deepEqual(await search(' a '), ['Type at least 2 letters.', true, []]);
  assert.equal(page.posts.length, before, 'a one-letter search sends nothing');
  assert.deepEqual(await search(' ad'), ['', false, [HOSTILE, 'Adele']]);
  assert.equal(page.document.querySelector('#fr-found img'), null);
  assert.deepEqual(await search('été'), ['No players found.', false, []]);
  await search('ad');
  const buttons = [...page.document.querySelectorAll('#fr-found [data-act="fr-request"]')];
  click(page, buttons[0]);
  click(page, buttons[1]);
  await settle(10);
  assert.deepEqual(buttons.map((b) => [text(b), b.disabled]), [['Request sent', true], ['Friends', true]]);
  page.answers['POST /friends/request'] = fail(400, 'you cannot add yourself');
  await search('ad');
  click(page, page.document.querySelector('#fr-found [data-act="fr-request"]'));
  await settle(10);
  assert.deepEqual([text($('#fr-msg')), $('#fr-msg').classList.contains('bad')], ['you cannot add yourself', true]);
});

test('chat: the head, bubbles as text with local times, blank messages not sent, sounds only for later incoming batches', async () => {
  let history = [
    { id: 1, body: 'hi ' + HOSTILE, mine: false, created: Date.UTC(2025, 0, 15, 9, 5) / 1000 },
    { id: 2, body: 'line one\nline two', mine: true, created: Date.UTC(2025, 0, 15, 9, 7) / 1000 },
  ];
  const sent = [];
  const page = await friendsPage({
    lists: { friends: [friend(7, 'playing', { username: 'bob', display_name: 'Bob', now_playing: 'lux', unread: 1 })] },
    service: {
      'GET /users/bob': ok({ user: { username: 'bob', display_name: 'Bob', badges: ['founder'], status: 'playing', now_playing: 'lux' },
        stats: { achievements: [{ game: 'lux', ach: 'a' }] } }),
      'POST /messages/bob': (b) => { sent.push(b.body); history.push({ id: 3, body: b.body, mine: true, created: Date.UTC(2025, 0, 15, 12) / 1000 }); return ok({ id: 3 }); },
    },
  });
  page.answers['GET /messages/bob?after=0'] = () => ok({ messages: history });
  page.answers['GET /messages/bob?after=2'] = () => ok({ messages: history.filter((m) => m.id > 2) });
  page.answers['GET /messages/bob?after=3'] = () => ok({ messages: history.filter((m) => m.id > 3) });
  const $ = (sel) => page.document.querySelector(sel);
  const bubbles = () => [...page.document.querySelectorAll('#chat-log .bubble')].map((b) =>
    [b.className, b.querySelector('.bubble-text').textContent, text(b.querySelector('.bubble-time'))]);
  page.g('show("friends")');
  await settle(10);
  click(page, $('#fr-items [data-act="chat"]'));
  await settle(20);
  assert.equal(page.g('chatWith'), 'bob');
  assert.equal(text($('.chat-name')), 'BobFounder');
  assert.equal(text($('.chat-head .fr-sub')), 'Playing Lux · 1 achievement');
  assert.equal($('#chat-text').placeholder, 'Message Bob');
  assert.equal($('#chat-text').maxLength, 1000);
  assert.equal(page.document.activeElement, $('#chat-text'));
  const local = (h, m) => new Date(Date.UTC(2025, 0, 15, h, m)).toTimeString().slice(0, 5);
  assert.deepEqual(bubbles(), [['bubble theirs', 'hi ' + HOSTILE, local(9, 5)], ['bubble mine', 'line one\nline two', local(9, 7)]]);
  assert.equal(page.document.querySelector('#chat-log img'), null);
  assert.deepEqual(page.sounds, [], 'the first batch after opening is silent');
  assert.ok($('#fr-items .fr-row.on'), 'the open chat is highlighted');

  // Blank messages are not sent.
  const send = async (value) => {
    $('#chat-text').value = value;
    $('#chat-form').dispatchEvent(new page.window.Event('submit', { bubbles: true, cancelable: true }));
    await settle(10);
  };
  await send('   \n ');
  assert.deepEqual(sent, []);
  await send('  hello there  ');
  assert.deepEqual(sent, ['hello there']);
  assert.equal($('#chat-text').value, '');
  assert.equal(bubbles().length, 3);
  assert.deepEqual(page.sounds, [], 'one\'s own message makes no sound');

  // The 3 s poll: an incoming message sounds; with the Friends view hidden nothing is asked.
  history.push({ id: 4, body: 'yo', mine: false, created: Date.UTC(2025, 0, 15, 12, 1) / 1000 });
  page.answers['GET /messages/bob?after=4'] = ok({ messages: [] });
  page.clock.advance(3000);
  await settle(10);
  assert.deepEqual(bubbles().at(-1), ['bubble theirs', 'yo', local(12, 1)]);
  assert.equal(page.sounds.length, 1);
  page.g('show("store")');
  const asked = page.posts.filter((p) => p.path.startsWith('/messages/')).length;
  page.clock.advance(9000);
  await settle(10);
  assert.equal(page.posts.filter((p) => p.path.startsWith('/messages/')).length, asked);

  // Reopening loads the whole history again, silently.
  page.g('show("friends")');
  await page.g('openChat("bob")');
  await settle(10);
  assert.deepEqual(bubbles().map((b) => b[1]), ['hi ' + HOSTILE, 'line one\nline two', 'hello there', 'yo']);
  assert.equal(page.sounds.length, 1);

  // A failed send keeps the text and says why.
  page.answers['POST /messages/bob'] = fail(429, 'slow down');
  await send('again');
  assert.equal($('#chat-text').value, 'again');
  assert.equal(text(page.document.getElementById('toast')), 'slow down');
  assert.equal(page.window.pwned, undefined);
});
