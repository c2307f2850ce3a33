'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, textApart: text, ok, readRequest } = require('./harness');


// A page signed in with `badges`, whose store service answers `service`.
async function earnPage(badges, service) {
  const requests = [];
  const page = loadPage({
    commands: {
      get_state: () => ({ settings: { install_dir: '/g', catalog_url: '', token: badges ? 'tok' : '' }, installed: {}, busy: [] }),
      fetch_catalog: () => ({ games: [{ id: 'sky', title: 'Sky', price: { amount: '9.99' } }] }),
      cloud_sync: () => 'same',
    },
    fetch: (url, init) => {
      const { path, method, body } = readRequest(url, init);
      requests.push({ method, path, body });
      const answer = Object.assign({
        'GET /me': ok({ user: { username: 'ada', display_name: 'Ada', badges: badges || [] }, stats: {} }),
        'GET /owned': ok({ owned: [] }),
        'GET /loans': ok({ lent: [], borrowed: [] }),
        'POST /presence': ok({}),
      }, service)[method + ' ' + path];
      return typeof answer === 'function' ? answer() : answer || { status: 404, body: '{"error":"not found"}' };
    },
  });
  page.requests = requests;
  await page.g('socialReady');
  await settle(20);
  page.g("show('publish')");
  await settle(20);
  return page;
}

const card = (page) => page.document.querySelector('#earnings');

test('money: two decimals, a blank and the currency', async () => {
  const page = await earnPage(null, {});
  assert.equal(page.g('money(12050, "EUR")'), '120.50 EUR');
  assert.equal(page.g('money(5)'), '0.05 USD');
});

test('no card without the badges; a contributor sees only their share, 0 % without data', async () => {
  let page = await earnPage(null, {});
  assert.equal(card(page), null);
  page = await earnPage(['founder'], {});
  assert.equal(card(page), null);
  page = await earnPage(['contributor'], { 'GET /dev/earnings': ok({ totals: [] }) });
  assert.equal(text(card(page)), "Earnings As an Halcyon contributor you get 0% of what Halcyon makes from sales, after payment fees and developers' shares.");
  page = await earnPage(['contributor'], {
    'GET /dev/earnings': ok({ contributor: { pct: 5, totals: [{ net: 10000, share: 500, paid: 200, currency: 'USD' }] } }),
  });
  assert.equal(text(card(page)), "Earnings As an Halcyon contributor you get 5% of what Halcyon makes from sales, after payment fees and developers' shares. " +
    'Your contributor share (5%) 100.00 USD Halcyon revenue 5.00 USD your share 2.00 USD paid 3.00 USD owed');
  assert.equal(page.document.querySelector('#earnings').nextElementSibling.id, 'pub-steps');
});

test('a developer without sales sees zeros; an owner switches to the whole store and records a payout', async () => {
  let page = await earnPage(['developer', 'contributor'], { 'GET /dev/earnings': ok({ store_pct: 15, contributor: { pct: 5, totals: [] } }) });
  assert.equal(text(card(page)), 'Your earnings Split: developers get 85% of each sale, Halcyon keeps 15% and pays the payment fee from it. ' +
    "Games published by Halcyon's owner keep everything. Sales 0 Gross 0.00 USD Your share 0.00 USD Not paid out yet 0.00 USD By game No sales yet.");

  const whole = {
    scope: 'store', store_pct: 15,
    totals: [{ developer: 'quill', currency: 'USD', sales: 3, gross: 2997, dev: 2547, store: 450 }],
    paid: [{ developer: 'quill', currency: 'USD', paid: 1000 }],
    games: [{ game: 'sky', sales: 3, gross: 2997, dev: 2547, store: 450, currency: 'USD' }, { game: '<b>x</b>', sales: 0, gross: 0, dev: 0, store: 0, currency: 'USD' }],
    payouts: [{ created: Date.UTC(2025, 0, 10, 12) / 1000, developer: 'quill', cents: 1000, currency: 'USD', note: 'PP-1' }],
  };
  let payout = { status: 400, body: '{"error":"No developer quill2"}' };
  page = await earnPage(['ceo'], {
    'GET /dev/earnings': ok({ totals: [] }),
    'GET /dev/earnings?scope=store': ok(whole),
    'POST /admin/payout': () => payout,
  });
  assert.deepEqual([...card(page).querySelectorAll('[data-scope]')].map((b) => [text(b), b.classList.contains('ghost')]), [['My games', false], ['Whole store', true]]);
  card(page).querySelector('[data-scope="store"]').click();
  await settle(20);
  const shown = text(card(page));
  assert.ok(shown.startsWith('Store revenue My games Whole store Split: developers get 85%'), shown);
  assert.match(shown, /Sales 3 Gross 29\.97 USD Store cut \(after fees\) 4\.50 USD Owed to developers 15\.47 USD By game Sky 3 sales 29\.97 USD gross 25\.47 USD developer 4\.50 USD store <b>x<\/b> 0 sales/);
  assert.match(shown, /By developer @quill 25\.47 USD earned 10\.00 USD paid 15\.47 USD owed Record a payout/);
  assert.match(shown, /Payouts 1\/10\/2025 @quill 10\.00 USD PP-1$/);
  assert.equal(card(page).querySelector('b b'), null, 'a game id is text');

  page.document.querySelector('#payout-dev').value = ' quill2 ';
  page.document.querySelector('#payout-amount').value = '12.50';
  page.document.querySelector('#payout-form').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
  await settle(20);
  assert.equal(text(page.document.querySelector('#payout-msg')), 'No developer quill2');
  assert.equal(page.document.querySelector('#payout-amount').value, '12.50', 'the form stays filled');
  assert.deepEqual(page.requests.find((r) => r.path === '/admin/payout').body, { developer: 'quill2', amount: '12.50', note: '', currency: 'USD' });
  payout = ok({});
  page.document.querySelector('#payout-form').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
  await settle(20);
  assert.ok(text(card(page)).startsWith('Store revenue'), 'the whole-store view stays');
  assert.equal(page.requests.filter((r) => r.path === '/dev/earnings?scope=store').length, 2);

  // Signed out, opening Publish again removes the card.
  page.g('clearAccount()');
  page.g("show('publish')");
  await settle(5);
  assert.equal(card(page), null);
});
