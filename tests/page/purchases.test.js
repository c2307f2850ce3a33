'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, textApart: text, ok, fail, click, readRequest } = require('./harness');

const flush = () => settle(25);
// Moves the clock in poll-sized steps, letting each turn's request settle.
async function run(page, ms, step = 2000) {
  for (let t = 0; t < ms; t += step) {
    page.clock.advance(Math.min(step, ms - t));
    await settle(8);
  }
}

const NOW_S = Date.UTC(2025, 0, 15, 12) / 1000;   // the harness clock's start
const LUX = { id: 'lux', title: 'Lux', price: { amount: '10.00', currency: 'USD' }, cover: '' };
const FREE = { id: 'fre', title: 'Fre', price: { amount: '0' } };

// A signed-in (or not) page with a scripted store service: `service` maps
// "METHOD /path" to an answer or a function of the request body; every
// request is in `requests`, every bridge call in `page.calls`.
async function payPage({ token = 'tok', service = {}, games = [LUX, FREE], commands = {} } = {}) {
  const requests = [];
  const page = loadPage({
    commands: Object.assign({
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token }, installed: {}, busy: [] }),
      fetch_catalog: () => ({ games }),
      open_checkout: () => null,
      close_checkout: () => null,
      open_url: () => null,
      cloud_sync: () => 'same',
    }, commands),
    fetch: (url, init) => {
      const { path, method, body, auth } = readRequest(url, init);
      requests.push({ method, path, body, auth: auth || '' });
      const answer = service[method + ' ' + path];
      return typeof answer === 'function' ? answer(body) : answer || fail(404, 'not found');
    },
  });
  page.requests = requests;
  page.service = service;
  await page.g('socialReady');
  page.clock.advance(1500);   // past start-up's delayed credit load
  await flush();
  requests.length = 0;
  page.calls.length = 0;
  return page;
}

const asked = (page, path) => page.requests.filter((r) => r.path === path).length;
const called = (page, name) => page.calls.filter((c) => c.name === name);
const body = (page) => text(page.document.querySelector('#co-body'));
const coButtons = (page) => [...page.document.querySelectorAll('#co-body button')].map((b) => [text(b), b.classList.contains('ghost')]);
const coButton = (page, label) => [...page.document.querySelectorAll('#co-body button')].find((b) => text(b) === label);

// The account a purchase completes into: /me and /owned as the service answers.
const accountRoutes = (owned) => ({
  'GET /me': ok({ user: { username: 'ada', display_name: 'Ada', badges: [] }, stats: {} }),
  'GET /owned': () => ok({ owned: owned.map((game) => ({ game })) }),
  'GET /loans': ok({ lent: [], borrowed: [] }),
  'POST /presence': ok({}),
});

async function buy(page, id = 'lux') {
  await page.g(`checkout(${JSON.stringify(id)})`);
  await flush();
}

test('usd and cardName', async () => {
  const page = await payPage({ token: '' });
  const usd = page.g('usd');
  for (const [cents, want] of [[0, '$0.00'], [5, '$0.05'], [999, '$9.99'], [123456, '$1234.56'], [undefined, '$0.00']]) {
    assert.equal(usd(cents), want, String(cents));
  }
  const cardName = page.g('cardName');
  assert.equal(cardName({ brand: 'visa', last4: '4242' }), 'Visa •••• 4242');
  assert.equal(cardName({ brand: '', last4: '0005' }), 'Card •••• 0005');
  assert.equal(cardName({ last4: '1' }), 'Card •••• 1');
});

test('checkout: signed out, closed payments, a failing /config, the hosted page and the saved methods', async () => {
  // Signed out: the sign-in dialog and no checkout.
  let page = await payPage({ token: '', service: { 'GET /config': ok({ stripe: true }) } });
  click(page, Object.assign(page.document.createElement('button'), { className: 'btn' }));
  const buyButton = page.document.createElement('button');
  buyButton.dataset.act = 'buy';
  buyButton.dataset.id = 'lux';
  page.document.body.appendChild(buyButton);
  click(page, buyButton);
  await flush();
  assert.equal(page.document.querySelector('#auth').hidden, false);
  assert.equal(page.document.querySelector('#checkout').hidden, true);
  assert.equal(page.requests.length, 0);

  // Nothing open: the error in the bad colour, under the head.
  page = await payPage({ service: { 'GET /config': ok({ paypal_client_id: '', stripe: false, xsolla: false }) } });
  let seen = '';
  page.service['GET /config'] = () => {
    seen = body(page);
    return ok({ stripe: false, xsolla: false });
  };
  await buy(page);
  assert.equal(seen, 'Connecting…');
  assert.equal(page.document.querySelector('#checkout').hidden, false);
  assert.equal(text(page.document.querySelector('#checkout .eyebrow')), 'Checkout');
  assert.equal(text(page.document.querySelector('#co-title')), 'Lux');
  assert.equal(text(page.document.querySelector('#co-price')), '$10.00 USD');
  assert.match(text(page.document.querySelector('.co-fine')), /^Payments are processed by Stripe and PayPal\. Halcyon never sees/);
  assert.equal(body(page), 'Payments are not open yet. Check back soon.');
  assert.ok(page.document.querySelector('#co-body .bad'));
  assert.equal(page.requests[0].auth, '', '/config goes without the token');

  // A pre-order's head; a failing /config shows its text.
  page = await payPage({
    games: [Object.assign({}, LUX, { status: 'preorder', release_date: '2026-03-04' })],
    service: { 'GET /config': fail(503, 'down') },
  });
  await buy(page);
  assert.equal(text(page.document.querySelector('#co-price')), '$10.00 USD · plays on March 4, 2026');
  assert.equal(body(page), 'Error 503');

  // Only the hosted page: the browser opens, the dialog waits for paid.
  let status = 'pending';
  page = await payPage({
    service: Object.assign({
      'GET /config': ok({ xsolla: true }),
      'POST /xsolla/token': ok({ url: 'https://pay.test/x?t=1', order: 'o 1' }),
      'GET /xsolla/order/o%201': () => ok({ status }),
    }, accountRoutes(['lux'])),
  });
  await buy(page);
  assert.deepEqual(called(page, 'open_url').map((c) => c.args.url), ['https://pay.test/x?t=1']);
  assert.equal(page.requests.find((r) => r.path === '/xsolla/token').auth, 'Bearer tok');
  assert.match(body(page), /^Finish the payment in your browser\. This window updates by itself once the payment is confirmed\. Open the checkout again/);
  click(page, coButton(page, 'Open the checkout again'));
  await flush();
  assert.equal(called(page, 'open_url').length, 2);
  page.clock.advance(3000);
  await flush();
  assert.equal(asked(page, '/xsolla/order/o%201'), 1);
  assert.equal(page.requests.find((r) => r.path === '/xsolla/order/o%201').auth, '', 'the order status goes without the token');
  status = 'failed';   // only paid ends the hosted-page poll
  page.clock.advance(3000);
  await flush();
  status = 'paid';
  page.clock.advance(3000);
  await flush();
  assert.equal(asked(page, '/xsolla/order/o%201'), 3);
  assert.match(body(page), /^Thank you! Lux is in your library\. Go to library$/);
  assert.equal(page.g('ownedRemote.has("lux")'), true, 'the account is loaded again');
  page.clock.advance(30000);
  await flush();
  assert.equal(asked(page, '/xsolla/order/o%201'), 3, 'a paid order is not asked again');
  assert.equal(called(page, 'close_checkout').length, 0, 'the hosted page has no checkout window');
  click(page, coButton(page, 'Go to library'));
  await flush();
  assert.equal(page.document.querySelector('#checkout').hidden, true);
  assert.equal(page.g('visibleView()'), 'library');
  assert.equal(page.g('libSelected'), 'lux');
});

test('saved methods: the buttons in order; credit one cent short is not offered; statuses that fail count as none', async () => {
  const cases = [
    // config, /card, /wallet, balance, buttons [label, ghost]
    [{ stripe: true, paypal_client_id: 'pp' }, ok({ saved: true, brand: 'visa', last4: '4242' }), ok({ linked: true, email: 'a@b.c' }), 1000, [
      ['Pay $10.00 USD · Halcyon credit ($10.00)', false],
      ['Pay $10.00 USD · Visa •••• 4242', false],
      ['Pay $10.00 USD · PayPal a@b.c', false],
      ['Use another card', true],
    ]],
    [{ stripe: true, paypal_client_id: 'pp' }, ok({ saved: false }), ok({ linked: false }), 999, [
      ['Pay with card', false],
      ['Link PayPal', true],
      ['Pay once with PayPal', true],
    ]],
    [{ stripe: true }, fail(500), ok({ linked: true, email: 'x' }), 0, [['Pay with card', false]]],
    [{ paypal_client_id: 'pp' }, ok({ saved: true }), fail(500, 'down'), 2000, [
      ['Pay $10.00 USD · Halcyon credit ($20.00)', false],
      ['Link PayPal', true],
      ['Pay once with PayPal', true],
    ]],
  ];
  for (const [config, card, paypal, balance, want] of cases) {
    const page = await payPage({
      service: { 'GET /config': ok(config), 'GET /card': card, 'GET /wallet': paypal, 'GET /credit': ok({ balance, listings: [], fee: 0.1 }) },
    });
    await buy(page);
    assert.deepEqual(coButtons(page), want, JSON.stringify(config) + ' ' + balance);
    assert.equal(asked(page, '/card'), config.stripe ? 1 : 0);
    assert.equal(asked(page, '/wallet'), config.paypal_client_id ? 1 : 0);
    assert.match(body(page), /Cards are saved by Stripe and PayPal stays linked, so next time it's one click\. Manage them in Settings\.$/);
  }
});

test('one-click purchases: credit completes; a refused payment enables the buttons again; needs_checkout goes on in the card window', async () => {
  let balance = 1500;
  const page = await payPage({
    service: Object.assign({
      'GET /config': ok({ stripe: true }),
      'GET /card': ok({ saved: true, brand: 'visa', last4: '4242' }),
      'GET /credit': () => ok({ balance, listings: [], fee: 0.1 }),
      'POST /credit/buy': () => {
        balance = 500;
        return ok({});
      },
      'POST /card/pay': fail(402, 'Card declined'),
      'POST /card/checkout': ok({ url: 'https://checkout.test/c/1', id: 'cs1' }),
      'GET /card/checkout/cs1': ok({ status: 'pending' }),
    }, accountRoutes(['lux'])),
  });
  await buy(page);
  // A refused saved card: its text in the bad colour, the buttons usable again.
  click(page, coButton(page, 'Pay $10.00 USD · Visa •••• 4242'));
  assert.equal(text(page.document.querySelector('#co-msg')), 'Processing…');
  assert.ok([...page.document.querySelectorAll('#co-body button')].every((b) => b.disabled));
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'Card declined');
  assert.ok(page.document.querySelector('#co-msg').classList.contains('bad'));
  assert.ok([...page.document.querySelectorAll('#co-body button')].every((b) => !b.disabled));
  // No error text from the service: the stand-in text.
  page.service['POST /card/pay'] = fail(500);
  click(page, coButton(page, 'Pay $10.00 USD · Visa •••• 4242'));
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'Payment failed. Please try again.');
  // The provider wants the saved card confirmed: the card window takes over.
  page.service['POST /card/pay'] = ok({ needs_checkout: true });
  click(page, coButton(page, 'Pay $10.00 USD · Visa •••• 4242'));
  await flush();
  assert.deepEqual(called(page, 'open_checkout').map((c) => c.args.url), ['https://checkout.test/c/1']);
  assert.equal(text(page.document.querySelector('#co-msg')), 'Finish paying in the card window…');
  assert.deepEqual(page.requests.find((r) => r.path === '/card/checkout').body, { game: 'lux' });

  // Credit: the purchase completes and the balance is read again.
  click(page, coButton(page, 'Pay $10.00 USD · Halcyon credit ($15.00)'));
  await flush();
  assert.match(body(page), /^Thank you! Lux is in your library\./);
  assert.deepEqual(page.requests.find((r) => r.path === '/credit/buy').body, { game: 'lux' });
  assert.equal(page.g('wallet.balance'), 500);
});

test('card payment poll: every 2 s, close_checkout 1.2 s after the final status; stops when the dialog closes or at 30 minutes', async () => {
  let status = 'pending';
  const page = await payPage({
    service: Object.assign({
      'GET /config': ok({ stripe: true }),
      'GET /card': ok({ saved: false }),
      'GET /credit': ok({ balance: 0 }),
      'POST /card/checkout': ok({ url: 'https://checkout.test/c/1', id: 'cs1' }),
      'GET /card/checkout/cs1': () => (status === 'down' ? fail(503, 'down') : ok({ status })),
    }, accountRoutes(['lux'])),
  });
  await buy(page);
  const polls = () => asked(page, '/card/checkout/cs1');

  // Final status paid.
  click(page, coButton(page, 'Pay with card'));
  await flush();
  page.clock.advance(2000);
  await flush();
  status = 'down';   // a failed poll is tried again
  page.clock.advance(2000);
  await flush();
  assert.equal(polls(), 2);
  status = 'paid';
  page.clock.advance(2000);
  await flush();
  assert.match(body(page), /^Thank you!/);
  page.clock.advance(1199);
  assert.equal(called(page, 'close_checkout').length, 0);
  page.clock.advance(1);
  assert.equal(called(page, 'close_checkout').length, 1);
  page.clock.advance(10000);
  await flush();
  assert.equal(polls(), 3, 'the poll ended with the final status');

  // Cancelled: the message, and the window closes 1.2 s later.
  status = 'pending';
  await buy(page);
  click(page, coButton(page, 'Pay with card'));
  await flush();
  status = 'cancelled';
  page.clock.advance(2000);
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'Payment cancelled.');
  assert.ok(page.document.querySelector('#co-msg').classList.contains('bad'));
  page.clock.advance(1200);
  assert.equal(called(page, 'close_checkout').length, 2);
  status = 'expired';
  click(page, coButton(page, 'Pay with card'));
  await flush();
  page.clock.advance(2000);
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'Payment failed. Please try again.');

  // Closing the dialog stops the poll at its next turn and closes the window at once.
  status = 'pending';
  click(page, coButton(page, 'Pay with card'));
  await flush();
  page.clock.advance(2000);
  await flush();
  let before = polls();
  const closes = called(page, 'close_checkout').length;
  click(page, page.document.querySelector('#co-x'));
  assert.equal(page.document.querySelector('#checkout').hidden, true);
  assert.equal(called(page, 'close_checkout').length, closes + 1);
  status = 'paid';
  page.clock.advance(60000);
  await flush();
  assert.equal(polls(), before, 'no poll after the dialog closed');
  assert.equal(page.g('polls.card'), null);

  // Thirty minutes of pending: the poll stops without a message.
  status = 'pending';
  await buy(page);
  click(page, coButton(page, 'Pay with card'));
  await flush();
  before = polls();
  await run(page, 30 * 60 * 1000);
  const asked30 = polls() - before;
  assert.ok(asked30 >= 899 && asked30 <= 900, String(asked30));
  page.clock.advance(60000);
  await flush();
  assert.equal(polls() - before, asked30);
  assert.equal(page.g('polls.card'), null);
  assert.equal(text(page.document.querySelector('#co-msg')), 'Finish paying in the card window…');
});

test('PayPal order: the waiting body, cancelled is muted, a second checkout keeps one poll of each kind', async () => {
  const status = { o1: 'pending', o2: 'pending' };
  let next = 0;
  const page = await payPage({
    games: [LUX, Object.assign({}, LUX, { id: 'neo', title: 'Neo' })],
    service: Object.assign({
      'GET /config': ok({ paypal_client_id: 'pp' }),
      'GET /wallet': ok({ linked: false }),
      'GET /credit': ok({ balance: 0 }),
      'POST /orders': () => ok({ approve: 'https://paypal.test/a/' + (next + 1), id: 'o' + ++next }),
      'GET /orders/o1/status': () => ok({ status: status.o1 }),
      'GET /orders/o2/status': () => ok({ status: status.o2 }),
    }, accountRoutes([])),
  });
  await buy(page, 'lux');
  click(page, coButton(page, 'Pay once with PayPal'));
  await flush();
  assert.equal(body(page), 'Finish paying in the PayPal window. This updates by itself once the payment is confirmed. Open the PayPal window again');
  click(page, coButton(page, 'Open the PayPal window again'));
  await flush();
  assert.deepEqual(called(page, 'open_checkout').map((c) => c.args.url), ['https://paypal.test/a/1', 'https://paypal.test/a/1']);
  page.clock.advance(2000);
  await flush();
  assert.equal(asked(page, '/orders/o1/status'), 1);

  // A second game's checkout while the first one's order is pending.
  await buy(page, 'neo');
  click(page, coButton(page, 'Pay once with PayPal'));
  await flush();
  await run(page, 4000);
  assert.equal(asked(page, '/orders/o1/status'), 1, 'the first order poll stopped');
  assert.equal(asked(page, '/orders/o2/status'), 2);

  status.o2 = 'cancelled';
  page.clock.advance(2000);
  await flush();
  const msg = page.document.querySelector('#co-msg');
  assert.equal(text(msg), 'Payment cancelled.');
  assert.ok(msg.classList.contains('muted') && !msg.classList.contains('bad'));
  page.clock.advance(1200);
  assert.equal(called(page, 'close_checkout').length, 1);
  assert.equal(page.g('polls.order'), null);
});

test('linking PayPal runs on after the dialog closes, until its final status or 20 minutes', async () => {
  let status = 'pending';
  const page = await payPage({
    service: {
      'GET /config': ok({ paypal_client_id: 'pp' }),
      'GET /wallet': () => ok(status === 'linked' ? { linked: true, email: 'p@q.r' } : { linked: false }),
      'GET /credit': ok({ balance: 0 }),
      'POST /wallet/link': ok({ approve: 'https://paypal.test/link', id: 'L1' }),
      'GET /wallet/link/L1': () => ok({ status }),
    },
  });
  await buy(page);
  click(page, coButton(page, 'Link PayPal'));
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'Finish in the PayPal window…');
  status = 'linked';
  page.clock.advance(2000);
  await flush();
  assert.deepEqual(coButtons(page), [['Pay $10.00 USD · PayPal p@q.r', false]], 'linked shows the options again');
  page.clock.advance(1200);
  assert.equal(called(page, 'close_checkout').length, 1);

  // A cancelled link says so; a link poll outlives the dialog but not 20 minutes.
  status = 'pending';
  await buy(page);
  click(page, coButton(page, 'Link PayPal'));
  await flush();
  status = 'cancelled';
  page.clock.advance(2000);
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'Cancelled.');
  status = 'pending';
  click(page, coButton(page, 'Link PayPal'));
  await flush();
  click(page, page.document.querySelector('#co-x'));
  const before = asked(page, '/wallet/link/L1');
  await run(page, 10 * 60 * 1000);
  assert.ok(asked(page, '/wallet/link/L1') - before >= 299, 'the link poll goes on with the dialog closed');
  await run(page, 11 * 60 * 1000);
  const stopped = asked(page, '/wallet/link/L1');
  page.clock.advance(60000);
  await flush();
  assert.equal(asked(page, '/wallet/link/L1'), stopped);
  assert.equal(page.g('polls.link'), null);

  // A failing start: the service's text, else the stand-in.
  page.service['POST /wallet/link'] = fail(500);
  await buy(page);
  click(page, coButton(page, 'Link PayPal'));
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), 'PayPal could not be linked. Please try again.');
});

test('Settings: the Payment method card and the Halcyon credit card with cashing out', async () => {
  let cashout = fail(400, 'Cash-outs start at $10.00');
  const page = await payPage({
    service: {
      'GET /card': ok({ saved: true, brand: 'mastercard', last4: '4444' }),
      'GET /wallet': ok({ linked: false }),
      'GET /credit': ok({ balance: 950, listings: [], fee: 0.1 }),
      'POST /card/remove': ok({}),
      'POST /credit/cashout': () => cashout,
    },
  });
  page.g("show('settings')");
  await flush();
  const pay = page.document.querySelector('#card-payment');
  assert.match(text(pay), /^Payment method Save a card or link PayPal, then buy games in one click\. Mastercard •••• 4444 Remove PayPal not linked Link PayPal$/);
  const credit = page.document.querySelector('#card-credit');
  assert.match(text(credit), /^Halcyon credit Money from games you sold to other players\. Spend it on any game, or send what you earned from sales to PayPal \(from \$10\)\. \$9\.50 Cash out to PayPal$/);
  assert.equal(page.document.querySelector('#cashout-email').placeholder, 'Your PayPal email');

  // Below the minimum: the service's bounds message in the bad colour.
  page.document.querySelector('#cashout-email').value = '  me@pal.test ';
  page.document.querySelector('#cashout-form').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
  assert.equal(text(page.document.querySelector('#cashout-msg')), 'Sending…');
  await flush();
  assert.equal(text(page.document.querySelector('#cashout-msg')), 'Cash-outs start at $10.00');
  assert.ok(page.document.querySelector('#cashout-msg').classList.contains('bad'));
  assert.deepEqual(page.requests.find((r) => r.path === '/credit/cashout').body, { email: 'me@pal.test' });
  cashout = ok({ cents: 1200 });
  page.document.querySelector('#cashout-form').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
  await flush();
  assert.equal(text(page.document.querySelector('#cashout-msg')), '$12.00 is on its way to your PayPal.');
  assert.ok(page.document.querySelector('#cashout-msg').classList.contains('ok'));
  assert.equal(asked(page, '/credit'), 3, 'the balance is read again after each cash-out');

  // Removing the card renders the card again.
  page.service['GET /card'] = ok({ saved: false });
  click(page, [...pay.querySelectorAll('button')].find((b) => text(b) === 'Remove'));
  await flush();
  assert.match(text(pay), /No card saved Add a card/);

  // Signed out: the credit shown empties, the methods ask for a sign-in.
  page.g("state.settings.token = ''");
  page.g("show('settings')");
  await flush();
  assert.equal(text(page.document.querySelector('#credit-balance')), '$0.00');
  assert.match(text(pay), /Sign in to link a payment method\.$/);
});

test('selling: preset, bounds and the info line; putting up for sale and stopping', async () => {
  let listings = [];
  const page = await payPage({
    service: {
      'GET /credit': () => ok({ balance: 0, listings, fee: 0.1 }),
      'POST /market/list': (b) => {
        if (b.price < 2.5) return fail(400, 'The price must be between $2.50 and $10.00');
        listings = [{ id: 9, game: 'lux', price_cents: Math.round(b.price * 100) }];
        return ok({});
      },
      'POST /market/9/cancel': () => {
        listings = [];
        return ok({});
      },
    },
  });
  await page.g('loadWallet()');
  page.g('sellGame("lux")');
  const field = page.document.querySelector('#sell-price');
  assert.equal(text(page.document.querySelector('#sell-title')), 'Sell Lux');
  assert.deepEqual([field.value, field.min, field.max, field.step], ['7.00', '2.50', '10.00', '0.01']);
  const info = () => text(page.document.querySelector('#sell-info'));
  assert.equal(info(), 'You get $6.30 in Halcyon credit when it sells (Halcyon keeps 10%). Allowed: $2.50 to $10.00.');
  for (const [value, credit] of [['9.99', '$8.99'], ['2.5', '$2.25'], ['', '$0.00'], ['0.1', '$0.09']]) {
    field.value = value;
    field.dispatchEvent(new page.window.Event('input'));
    assert.ok(info().startsWith('You get ' + credit + ' in Halcyon credit'), value + ': ' + info());
  }
  // The sums stay exact where floating point drifts (0.28 × 25, 7.1 × 100 × 0.9).
  const drift = page.g('sellInfo');
  assert.equal(drift({ price: { amount: '0.28' } }, '7.10'), 'You get $6.39 in Halcyon credit when it sells (Halcyon keeps 10%). Allowed: $0.07 to $0.28.');

  // The service enforces the bounds; its text shows in the bad colour.
  field.value = '1';
  click(page, page.document.querySelector('#sell-ok'));
  await flush();
  assert.equal(text(page.document.querySelector('#sell-msg')), 'The price must be between $2.50 and $10.00');
  assert.equal(page.document.querySelector('#sell').hidden, false);
  field.value = '7.5';
  click(page, page.document.querySelector('#sell-ok'));
  await flush();
  assert.deepEqual(page.requests.filter((r) => r.path === '/market/list').map((r) => r.body), [{ game: 'lux', price: 1 }, { game: 'lux', price: 7.5 }]);
  assert.equal(page.document.querySelector('#sell').hidden, true);
  assert.equal(text(page.document.querySelector('#toast')), 'Lux is up for sale');
  assert.equal(page.g('wallet.listings.length'), 1);

  // The library panel shows the listing; Stop selling takes it off.
  page.g("purchases = [{ game: 'lux' }]; ownedRemote = new Set(['lux']); libSelected = 'lux'; show('library')");
  await flush();
  assert.match(text(page.document.querySelector('#lib-loan')), /^Pass It On You own this game: .* For sale at \$7\.50 Stop selling$/);
  click(page, page.document.querySelector('#lib-loan [data-act="unlist"]'));
  await flush();
  assert.equal(text(page.document.querySelector('#toast')), 'Listing removed');
  assert.match(text(page.document.querySelector('#lib-loan')), /Lend to a friend Sell my copy$/);
});

test('loan panel and lending: borrowed, lent out, bought, nothing for free games; the lend dialog and ending a loan', async () => {
  let friends = [];
  let loanAnswer = { lent: [], borrowed: [] };
  const page = await payPage({
    games: [LUX, FREE, Object.assign({}, LUX, { id: 'bor', title: 'Bor' }), Object.assign({}, LUX, { id: 'out', title: 'Out' })],
    service: {
      'GET /friends': () => ok({ friends }),
      'POST /loans': () => {
        loanAnswer = { lent: [{ id: 5, game: 'lux', ends: NOW_S + 7 * 86400, username: 'bo', display_name: 'Bo' }], borrowed: [] };
        return ok({});
      },
      'GET /loans': () => ok(loanAnswer),
      'POST /loans/5/return': () => {
        loanAnswer = { lent: [], borrowed: [] };
        return ok({});
      },
    },
  });
  page.g(`purchases = [{ game: 'lux' }, { game: 'out' }, { game: 'fre' }]; ownedRemote = new Set(['lux', 'out', 'fre']);
    loans = { lent: [{ id: 2, game: 'out', ends: ${NOW_S + 3 * 86400}, username: 'cy', display_name: '' }],
              borrowed: [{ id: 3, game: 'bor', ends: ${NOW_S + 86400}, username: 'di', display_name: 'Di' }] };`);
  const panel = (id) => {
    const box = page.document.createElement('div');
    box.innerHTML = page.g('loanPanel')(page.g(`game(${JSON.stringify(id)})`));
    return text(box);
  };
  assert.equal(panel('bor'), 'Borrowed from Di Yours to play until January 16. Your progress stays if you buy it later. Give it back now');
  assert.equal(panel('out'), "Lent to cy It comes back on January 18. You can't play it until then. Take it back now");
  assert.equal(panel('lux'), 'Pass It On You own this game: lend it to a friend for up to 14 days, or sell your copy to another player for Halcyon credit. Lend to a friend Sell my copy');
  assert.equal(panel('fre'), '');
  assert.equal(page.g('loanPanel({ id: "pc-0123456789ab", local: true, price: { amount: "5" } })'), '');

  // No friends: a toast and no dialog.
  await page.g('lendGame("lux")');
  assert.equal(text(page.document.querySelector('#toast')), 'Add a friend first, then you can lend them games.');
  assert.equal(page.document.querySelector('#lend').hidden, true);

  friends = [{ id: 4, username: 'al', display_name: 'Al' }, { id: 7, username: 'bo', display_name: 'Bo' }];
  await page.g('lendGame("lux")');
  const sheet = page.document.querySelector('#lend');
  assert.equal(sheet.hidden, false);
  assert.equal(text(page.document.querySelector('#lend-title')), 'Lend Lux');
  assert.deepEqual([...sheet.querySelectorAll('#lend-friend option')].map(text), ['Al (@al)', 'Bo (@bo)']);
  assert.deepEqual([...sheet.querySelectorAll('#lend-days option')].map((o) => [text(o), o.selected]), [['3 days', false], ['7 days', true], ['14 days', false]]);
  sheet.querySelector('#lend-friend').value = '1';
  click(page, sheet.querySelector('#lend-ok'));
  await flush();
  assert.deepEqual(page.requests.find((r) => r.path === '/loans' && r.method === 'POST').body, { game: 'lux', friend: 7, days: 7 });
  assert.equal(sheet.hidden, true);
  assert.equal(text(page.document.querySelector('#toast')), 'Lux lent to Bo (@bo)');
  assert.equal(page.g('lentOut("lux").id'), 5);

  await page.g('endLoan(5)');
  assert.equal(text(page.document.querySelector('#toast')), 'Loan ended');
  assert.equal(page.g('lentOut("lux")'), null);
  page.service['POST /loans/6/return'] = fail(403, 'Not your loan');
  await page.g('endLoan(6)');
  assert.equal(text(page.document.querySelector('#toast')), 'Not your loan');
});

test('used copies: filled for paid games the player lacks; Buy disabled above the balance; buying one', async () => {
  let owned = [];
  const page = await payPage({
    service: Object.assign({
      'GET /market?game=lux': ok({ listings: [
        { id: 1, price_cents: 500, username: 'sel' }, { id: 2, price_cents: 900, username: 'ler' },
        { id: 3, price_cents: 901, username: 'c' }, { id: 4, price_cents: 950, username: 'd' },
        { id: 5, price_cents: 990, username: 'e' }, { id: 6, price_cents: 999, username: 'f' },
      ] }),
      'GET /credit': ok({ balance: 900, listings: [], fee: 0.1 }),
      'POST /market/2/buy': () => {
        owned = ['lux'];
        return ok({});
      },
    }, accountRoutes([])),
  });
  page.service['GET /owned'] = () => ok({ owned: owned.map((game) => ({ game })) });
  await page.g('loadWallet()');
  page.g('openGame("lux")');
  await flush();
  const used = page.document.querySelector('#used');
  assert.match(text(used), /^Used copies Paid with Halcyon credit\. You have \$9\.00\. \$5\.00 · @sel Buy \$9\.00 · @ler Buy/);
  assert.deepEqual([...used.querySelectorAll('button')].map((b) => b.disabled), [false, false, true, true, true]);
  page.g('openGame("fre")');
  await flush();
  assert.equal(asked(page, '/market?game=fre'), 0, 'free games have no used copies');

  page.g('openGame("lux")');
  await flush();
  click(page, page.document.querySelectorAll('#used [data-act="buy-used"]')[1]);
  await flush();
  assert.equal(text(page.document.querySelector('#toast')), 'Lux is yours');
  assert.equal(page.g('visibleView()'), 'library');
  assert.equal(page.g('libSelected'), 'lux');
  // Owned now: the slot stays empty.
  page.g('openGame("lux")');
  await flush();
  assert.equal(page.document.querySelector('#used').innerHTML, '');

  page.service['POST /market/1/buy'] = fail(409, 'Already sold');
  await page.g('buyUsed(1, "lux")');
  assert.equal(text(page.document.querySelector('#toast')), 'Already sold');
});

test('text from the service is shown as text', async () => {
  const evil = '<img src=x onerror="window.hacked=1">';
  const page = await payPage({
    games: [Object.assign({}, LUX, { title: evil })],
    service: {
      'GET /config': ok({ stripe: true, paypal_client_id: 'pp' }),
      'GET /card': ok({ saved: true, brand: evil, last4: evil }),
      'GET /wallet': ok({ linked: true, email: evil }),
      'GET /credit': ok({ balance: 0, listings: [{ id: evil, game: 'lux', price_cents: evil }] }),
      'POST /card/pay': fail(402, evil),
      'GET /market?game=lux': ok({ listings: [{ id: evil, price_cents: 5, username: evil }] }),
      'GET /friends': ok({ friends: [{ id: 1, username: evil, display_name: evil }] }),
    },
  });
  await buy(page);
  click(page, coButton(page, 'Pay $10.00 USD · ' + evil.charAt(0).toUpperCase() + evil.slice(1) + ' •••• ' + evil));
  await flush();
  assert.equal(text(page.document.querySelector('#co-msg')), evil);
  page.g("purchases = [{ game: 'lux' }]; ownedRemote = new Set(); libSelected = 'lux'");
  page.g("show('settings')");
  await flush();
  page.g('openGame("lux")');
  await flush();
  await page.g('lendGame("lux")');
  page.g('sellGame("lux")');
  page.g("loans = { lent: [], borrowed: [{ id: 1, game: 'lux', ends: " + (NOW_S + 9000) + ', username: ' + JSON.stringify(evil) + ' }] }');
  page.g("show('library')");
  await flush();
  assert.equal(page.document.querySelectorAll('img[src="x"]').length, 0);
  assert.equal(page.window.hacked, undefined);
  assert.match(text(page.document.querySelector('#used')), /@<img src=x/);
  assert.match(text(page.document.querySelector('#lib-loan')), /^Borrowed from <img src=x/);
});
