'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text } = require('./harness');


// A page whose store service answers POST /notify with `answer(init)`.
function publishPage(answer) {
  const page = loadPage({
    fetch: (url, init) => (url.endsWith('/notify') ? answer(init) : { status: 404, body: '{}' }),
  });
  const $ = (id) => page.document.getElementById(id);
  const sends = () => page.requests.filter((r) => r.url.endsWith('/notify'));
  const fill = (email, name) => {
    $('notify-email').value = email;
    $('notify-game').value = name;
  };
  const submit = async () => {
    $('notify-form').requestSubmit();
    await settle();
  };
  return { page, $, sends, fill, submit };
}

test('the Publish tab shows the fixed page with its three steps and the waiting-list card', () => {
  const { page, $ } = publishPage(() => ({ status: 200, body: '{}' }));
  page.g('show("publish")');
  assert.ok($('view-publish').classList.contains('on'));
  const view = $('view-publish');
  assert.equal(text(view.querySelector('.eyebrow')), 'For developers');
  assert.equal(text(view.querySelector('h1')), 'Publish on Halcyon');
  assert.equal(text(view.querySelector('.pub-lead')),
    'Halcyon is opening to independent developers. Submit your Windows game, set your price, and get paid for every sale.');
  const steps = [...$('pub-steps').children].map((li) => [...li.children].map(text));
  assert.deepEqual(steps, [
    ['1', 'Submit', 'Send your build, store page text, screenshots and price.'],
    ['2', 'Review', 'Every game is played and checked before it goes live.'],
    ['3', 'Release', 'Your game appears in the store and in players\' libraries.'],
  ]);
  const card = view.querySelector('.pub-notify');
  assert.equal(text(card.querySelector('h3')), 'Submissions open soon');
  assert.equal(text(card.querySelector('p')), 'Leave your email and you\'ll hear as soon as you can submit.');
  assert.equal($('notify-email').type, 'email');
  assert.ok($('notify-email').required);
  assert.equal($('notify-game').placeholder, 'Your game\'s name');
  assert.equal(text(card.querySelector('button[type="submit"]')), 'Notify me');
  assert.ok($('notify-msg').classList.contains('form-msg'));
});

test('a sent form posts the two fields as typed, says thanks in the ok colour and empties the form', async () => {
  const { page, $, sends, fill, submit } = publishPage(() => ({ status: 201, body: '{"ok":true}' }));
  // Signed in or not, this is a plain request.
  page.g('state.settings = { token: "tok-1" }');
  fill('dev@studio.test', '  Night Harbour ');
  await submit();
  const [sent] = sends();
  assert.equal(sent.url, 'https://store.test/notify');
  assert.equal(sent.init.method, 'POST');
  assert.equal(sent.init.headers['Content-Type'], 'application/json');
  assert.equal(sent.init.headers.Authorization, undefined);
  assert.deepEqual(JSON.parse(sent.init.body), { email: 'dev@studio.test', game: '  Night Harbour ' });
  assert.equal($('notify-msg').textContent, 'You\'re on the list. Thanks!');
  assert.deepEqual([...$('notify-msg').classList], ['form-msg', 'ok']);
  assert.equal($('notify-email').value, '');
  assert.equal($('notify-game').value, '');
  assert.equal(page.document.querySelector('#notify-form button').disabled, false);
});

test('a refusal or a failure keeps the form and asks to try later in the bad colour', async () => {
  const cases = [
    ['a refused e-mail', () => ({ status: 400, body: '{"error":"please enter a valid e-mail address"}' })],
    ['a flood slowed', () => ({ status: 429, body: '{"error":"too many requests"}' })],
    ['a redirect is no place on the list', () => ({ status: 302, body: '' })],
    ['no network', () => { throw new Error('offline'); }],
  ];
  for (const [what, answer] of cases) {
    const { $, sends, fill, submit } = publishPage(answer);
    fill('dev@studio.test', 'Night Harbour');
    await submit();
    assert.equal(sends().length, 1, what);
    assert.equal($('notify-msg').textContent, 'Could not send right now. Try again later.', what);
    assert.deepEqual([...$('notify-msg').classList], ['form-msg', 'bad'], what);
    assert.equal($('notify-email').value, 'dev@studio.test', what);
    assert.equal($('notify-game').value, 'Night Harbour', what);
  }
});

test('the e-mail is required: an empty or malformed one sends nothing', async () => {
  const { $, sends, fill, submit } = publishPage(() => ({ status: 200, body: '{}' }));
  for (const email of ['', 'not an address']) {
    fill(email, 'Night Harbour');
    await submit();
  }
  assert.equal(sends().length, 0);
  assert.equal($('notify-msg').textContent, '');
  fill('dev@studio.test', '');
  await submit();
  assert.deepEqual(JSON.parse(sends()[0].init.body), { email: 'dev@studio.test', game: '' });
});

test('a second press while sending sends nothing more', async () => {
  let answer;
  const { $, sends, fill } = publishPage(() => new Promise((r) => { answer = r; }));
  fill('dev@studio.test', 'Night Harbour');
  $('notify-form').requestSubmit();
  $('notify-form').requestSubmit();
  await settle();
  assert.equal(sends().length, 1);
  answer({ status: 200, body: '{}' });
  await settle();
  assert.equal($('notify-msg').textContent, 'You\'re on the list. Thanks!');
});
