// Checkout, payment methods, Halcyon credit, resale and lending.

const PAY_FAILED = 'Payment failed. Please try again.';
const LINK_FAILED = 'PayPal could not be linked. Please try again.';
const CARD_ADD_FAILED = 'The card could not be added. Please try again.';
const PAYMENT_POLL_LIMIT = 30 * MIN;
const LINK_POLL_LIMIT = 20 * MIN;
// The checkout window stays a moment after the outcome so the player sees the
// provider's own last page.
const CHECKOUT_CLOSE_DELAY = 1200;

const NO_WALLET = () => ({ balance: 0, listings: [], fee: 0.1 });

// ---------------------------------------------------------------- amounts

function usd(cents) {
  return '$' + ((Number(cents) || 0) / 100).toFixed(2);
}

// Money arithmetic in floating point drifts (0.28 × 25 = 7.000000000000001):
// an amount is cut to a millionth of a cent before it is rounded up or down.
function steady(x) {
  return Math.round(x * 1e6) / 1e6;
}

function priceOf(g) {
  return Number((g && g.price && g.price.amount) || 0) || 0;
}

function cardName(card) {
  const brand = String((card && card.brand) || '');
  const name = brand ? brand.charAt(0).toUpperCase() + brand.slice(1) : 'Card';
  return name + ' •••• ' + String((card && card.last4) || '');
}

// ---------------------------------------------------------------- requests

// A request that reads its own answer: resolves with { ok, data } whatever
// the status; the answer's `error` is the caller's to show. A body makes it
// a POST.
async function send(path, json) {
  const { ok, data } = await storeRequest(path, json === undefined ? {} : { method: 'POST', json });
  return { ok, data: data && typeof data === 'object' ? data : {} };
}

// Starts a payment with the service: the answer when it holds `field` as text.
async function startPayment(path, json, field, fallback) {
  const { ok, data } = await send(path, json);
  if (!ok || typeof data[field] !== 'string' || !data[field]) throw failure(data, fallback);
  return data;
}

function seg(id) {
  return encodeURIComponent(String(id));
}

// ---------------------------------------------------------------- polls

// One poll of each kind at a time: link (PayPal linking), card (card
// payment), order (PayPal order), hosted (hosted payment page) and cardAdd
// (a card saved from Settings). Starting one stops the running one of its kind.
const polls = {};

function stopPoll(kind) {
  const p = polls[kind];
  if (!p) return;
  clearInterval(p.timer);
  polls[kind] = null;
}

// Asks `ask()` every `every` ms until `onAnswer` says the status is final or
// `limit` ms have passed; `wanted`, when given, ends it quietly once false.
// A failed or overlapping request is skipped until the next turn.
function startPoll(kind, { every, limit, wanted, ask, onAnswer }) {
  stopPoll(kind);
  const started = Date.now();
  const poll = { timer: null, asking: false };
  const current = () => polls[kind] === poll;
  poll.timer = setInterval(async () => {
    if (!current()) return;
    if ((wanted && !wanted()) || Date.now() - started >= limit) {
      stopPoll(kind);
      return;
    }
    if (poll.asking) return;
    poll.asking = true;
    let answer;
    try {
      answer = await ask();
    } catch {
      return;
    } finally {
      poll.asking = false;
    }
    if (!current() || (wanted && !wanted())) return;
    const status = answer && typeof answer.status === 'string' ? answer.status : '';
    if (onAnswer(status, answer) !== false) stopPoll(kind);
  }, every);
  polls[kind] = poll;
}

function closeCheckoutSoon() {
  setTimeout(() => invoke('close_checkout').catch(() => {}), CHECKOUT_CLOSE_DELAY);
}

// A poll of the checkout window's outcome: pending waits; any other status is
// final, closes the window shortly after and goes to `onFinal`.
function pollCheckout(kind, limit, wanted, path, onFinal) {
  startPoll(kind, {
    every: 2 * SEC,
    limit,
    wanted,
    ask: () => api(path),
    onAnswer: (status, answer) => {
      if (status === 'pending' || status === '') return false;
      closeCheckoutSoon();
      onFinal(status, answer);
      return true;
    },
  });
}

// ---------------------------------------------------------------- linking PayPal

// Links PayPal in the checkout window; the final status goes to `onFinal`.
// Runs on after the checkout dialog closes, until its end or 20 minutes.
async function linkPaypal(onFinal) {
  const started = await startPayment('/wallet/link', {}, 'approve', LINK_FAILED);
  await invoke('open_checkout', { url: started.approve });
  pollCheckout('link', LINK_POLL_LIMIT, null, '/wallet/link/' + seg(started.id), (status) => onFinal(status));
}

// ---------------------------------------------------------------- the checkout dialog

// Bumped by every checkout and by closing the dialog: a flow whose turn has
// passed leaves the dialog alone and its poll stops at its next turn.
let checkoutTurn = 0;

function checkoutLive(turn) {
  return turn === checkoutTurn && modalOpen('checkout');
}

function coBody() {
  return $('#co-body');
}

function coFail(turn, e) {
  const body = coBody();
  if (!body || turn !== checkoutTurn) return;
  body.innerHTML = '<p class="form-msg bad co-error"></p>';
  body.firstChild.textContent = errText(e);
}

function closeCheckout() {
  ++checkoutTurn;
  closeModal('checkout');
  invoke('close_checkout').catch(() => {});
}

async function checkout(id) {
  const g = game(id);
  if (!g) return;
  if (!token()) {
    openAuth('login');
    return;
  }
  const turn = ++checkoutTurn;
  const modal = openModal('checkout');
  if (!modal) return;
  const sheet = $('.sheet', modal);
  const later = g.status === 'preorder' ? ' · plays on ' + dateText(g.release_date) : '';
  sheet.innerHTML = '<button class="close-x" type="button" id="co-x" title="Close" aria-label="Close">×</button>' +
    '<div class="eyebrow">Checkout</div>' +
    `<div class="co-head">${coverImg(g, 'co-cover')}<div class="co-what"><h2 id="co-title"></h2>` +
    '<div class="co-price" id="co-price"></div></div></div>' +
    '<div id="co-body" class="co-body"><p class="muted">Connecting…</p></div>' +
    '<p class="fine muted co-fine">Payments are processed by Stripe and PayPal. Halcyon never sees your card number or ' +
    'PayPal password.</p>';
  $('#co-title', sheet).textContent = String(g.title || g.id);
  $('#co-price', sheet).textContent = priceText(g) + later;
  $('#co-x', sheet).onclick = closeCheckout;
  try {
    const config = (await getJson('/config')) || {};
    if (turn !== checkoutTurn) return;
    if (config.paypal_client_id || config.stripe) await savedMethods(g, config, turn);
    else if (!config.xsolla) throw new Error('Payments are not open yet. Check back soon.');
    else await hostedCheckout(g, turn);
  } catch (e) {
    coFail(turn, e);
  }
}

// A status request whose failure counts as not linked or not saved.
function methodStatus(path) {
  return api(path).catch(() => ({}));
}

async function savedMethods(g, config, turn) {
  const [paypal, card] = await Promise.all([
    config.paypal_client_id ? methodStatus('/wallet') : null,
    config.stripe ? methodStatus('/card') : null,
  ]);
  await loadWallet();
  const body = coBody();
  if (!body || turn !== checkoutTurn) return;
  const price = priceText(g);
  const linked = !!(paypal && paypal.linked);
  const saved = !!(card && card.saved);
  const buttons = [];
  const add = (label, cls, run) => buttons.push({ label, cls, run });
  if (wallet.balance >= Math.round(steady(priceOf(g) * 100))) {
    add('Pay ' + price + ' · Halcyon credit (' + usd(wallet.balance) + ')', '', () =>
      oneClick(g, turn, '/credit/buy').then(() => loadWallet()));
  }
  if (saved) add('Pay ' + price + ' · ' + cardName(card), '', () => oneClick(g, turn, '/card/pay'));
  if (linked) add('Pay ' + price + ' · PayPal ' + String(paypal.email || ''), '', () => oneClick(g, turn, '/orders/saved'));
  if (config.stripe) add(saved ? 'Use another card' : 'Pay with card', saved ? ' ghost' : '', () => cardPayment(g, turn));
  if (config.paypal_client_id && !linked) {
    add('Link PayPal', ' ghost', () => linkInCheckout(g, config, turn));
    add('Pay once with PayPal', ' ghost', () => paypalOrder(g, turn));
  }
  body.innerHTML = '<div class="co-methods">' +
    buttons.map((b, i) => `<button class="btn wide${b.cls}" type="button" data-co="${i}"></button>`).join('') +
    '</div><p class="form-msg" id="co-msg"></p>' +
    '<p class="fine muted">Cards are saved by Stripe and PayPal stays linked, so next time it\'s one click. ' +
    'Manage them in Settings.</p>';
  buttons.forEach((b, i) => {
    const el = $(`[data-co="${i}"]`, body);
    el.textContent = b.label;
    el.onclick = () => b.run().catch((e) => {
      if (turn === checkoutTurn) formMsg($('#co-msg'), errText(e), 'bad');
    });
  });
}

function setMethodsEnabled(enabled) {
  const body = coBody();
  if (!body) return;
  for (const b of body.querySelectorAll('button')) b.disabled = !enabled;
}

async function oneClick(g, turn, path) {
  const msg = $('#co-msg');
  setMethodsEnabled(false);
  formMsg(msg, 'Processing…', '');
  let answer;
  try {
    answer = await send(path, { game: g.id });
  } catch (e) {
    setMethodsEnabled(true);
    throw e;
  }
  if (turn !== checkoutTurn) return;
  if (answer.data.needs_checkout === true) {
    try {
      await cardPayment(g, turn);
    } finally {
      setMethodsEnabled(true);
    }
    return;
  }
  if (!answer.ok) {
    setMethodsEnabled(true);
    throw failure(answer.data, PAY_FAILED);
  }
  await purchaseComplete(g, turn);
}

async function cardPayment(g, turn) {
  const started = await startPayment('/card/checkout', { game: g.id }, 'url', PAY_FAILED);
  await invoke('open_checkout', { url: started.url });
  if (turn !== checkoutTurn) return;
  formMsg($('#co-msg'), 'Finish paying in the card window…', '');
  pollCheckout('card', PAYMENT_POLL_LIMIT, () => checkoutLive(turn), '/card/checkout/' + seg(started.id), (status) => {
    if (status === 'paid') {
      runSafely(purchaseComplete, g, turn);
      return;
    }
    formMsg($('#co-msg'), status === 'cancelled' ? 'Payment cancelled.' : PAY_FAILED, 'bad');
  });
}

// "Link PayPal" inside the checkout: linked shows the methods again.
async function linkInCheckout(g, config, turn) {
  formMsg($('#co-msg'), 'Finish in the PayPal window…', '');
  await linkPaypal((status) => {
    if (turn !== checkoutTurn) return;
    if (status === 'linked') {
      savedMethods(g, config, turn).catch((e) => coFail(turn, e));
      return;
    }
    formMsg($('#co-msg'), status === 'cancelled' ? 'Cancelled.' : LINK_FAILED, 'bad');
  });
}

// The waiting body of a payment finished elsewhere: two lines, a ghost button
// that opens the page again, and a line for the outcome.
function waitingBody(turn, lines, again, reopen) {
  const body = coBody();
  if (!body || turn !== checkoutTurn) return;
  body.innerHTML = '<p class="co-wait"></p><p class="muted"></p>' +
    '<button class="btn ghost" type="button" id="co-again"></button><p class="form-msg" id="co-msg"></p>';
  const [first, second] = body.querySelectorAll('p');
  first.textContent = lines[0];
  second.textContent = lines[1];
  $('#co-again', body).textContent = again;
  $('#co-again', body).onclick = () => reopen().catch((e) => formMsg($('#co-msg'), errText(e), 'bad'));
}

async function paypalOrder(g, turn) {
  const started = await startPayment('/orders', { game: g.id }, 'approve', PAY_FAILED);
  const open = () => invoke('open_checkout', { url: started.approve });
  await open();
  waitingBody(turn, ['Finish paying in the PayPal window.', 'This updates by itself once the payment is confirmed.'],
    'Open the PayPal window again', open);
  pollCheckout('order', PAYMENT_POLL_LIMIT, () => checkoutLive(turn), '/orders/' + seg(started.id) + '/status', (status) => {
    if (status === 'paid') {
      runSafely(purchaseComplete, g, turn);
      return;
    }
    const msg = $('#co-msg');
    if (status === 'cancelled') {
      formMsg(msg, 'Payment cancelled.', '');
      if (msg) msg.classList.add('muted');
    } else {
      formMsg(msg, PAY_FAILED, 'bad');
    }
  });
}

async function hostedCheckout(g, turn) {
  const body = coBody();
  if (body) body.innerHTML = '<p class="muted">Opening the secure checkout…</p>';
  const started = await startPayment('/xsolla/token', { game: g.id }, 'url', 'Could not start the payment');
  const open = () => invoke('open_url', { url: started.url });
  await open();
  waitingBody(turn, ['Finish the payment in your browser.', 'This window updates by itself once the payment is confirmed.'],
    'Open the checkout again', open);
  startPoll('hosted', {
    every: 3 * SEC,
    limit: PAYMENT_POLL_LIMIT,
    wanted: () => checkoutLive(turn),
    ask: () => getJson('/xsolla/order/' + seg(started.order)),
    onAnswer: (status) => {
      if (status !== 'paid') return false;
      runSafely(purchaseComplete, g, turn);
      return true;
    },
  });
}

async function purchaseComplete(g, turn) {
  await loadMe();
  await refreshState().catch(() => {});
  const body = coBody();
  if (body && turn === checkoutTurn) {
    body.innerHTML = '<div class="co-done"><h2>Thank you!</h2><p class="muted" id="co-done-line"></p>' +
      '<button class="btn" type="button" id="co-library">Go to library</button></div>';
    $('#co-done-line', body).textContent = String(g.title || g.id) + ' is in your library.';
    $('#co-library', body).onclick = () => {
      closeCheckout();
      libSelected = g.id;
      show('library');
    };
  }
  rerender();
}

// ---------------------------------------------------------------- Payment method card (Settings)

let paymentTurn = 0;

async function renderPayment() {
  const card = $('#card-payment');
  if (!card) return;
  const turn = ++paymentTurn;
  const head = '<h3>Payment method</h3><p class="muted">Save a card or link PayPal, then buy games in one click.</p>';
  if (!token()) {
    card.innerHTML = head + '<p class="muted">Sign in to link a payment method.</p>';
    return;
  }
  const [cardStatus, paypal] = await Promise.all([methodStatus('/card'), methodStatus('/wallet')]);
  if (turn !== paymentTurn) return;
  card.innerHTML = head +
    '<div class="pay-row" id="pay-card"><span class="pay-name"></span><button class="btn" type="button"></button></div>' +
    '<p class="form-msg" id="pay-card-msg"></p>' +
    '<div class="pay-row" id="pay-paypal"><span class="pay-name"></span><button class="btn" type="button"></button></div>' +
    '<p class="form-msg" id="pay-paypal-msg"></p>';
  const again = () => runSafely(renderPayment);
  const row = (id, name, label, ghost, run) => {
    const el = $('#' + id, card);
    $('.pay-name', el).textContent = name;
    const button = $('button', el);
    button.textContent = label;
    button.classList.toggle('ghost', ghost);
    const msg = $('#' + id + '-msg', card);
    button.onclick = () => run(msg).catch((e) => formMsg(msg, errText(e), 'bad'));
  };
  if (cardStatus.saved) {
    row('pay-card', cardName(cardStatus), 'Remove', true, async () => {
      await api('/card/remove', { method: 'POST' });
      again();
    });
  } else {
    row('pay-card', 'No card saved', 'Add a card', false, async (msg) => {
      const started = await startPayment('/card/add', {}, 'url', CARD_ADD_FAILED);
      await invoke('open_checkout', { url: started.url });
      formMsg(msg, 'Finish in the card window…', '');
      pollCheckout('cardAdd', LINK_POLL_LIMIT, null, '/card/checkout/' + seg(started.id), (status) => {
        if (status === 'saved') again();
        else formMsg(msg, status === 'cancelled' ? 'Cancelled.' : CARD_ADD_FAILED, 'bad');
      });
    });
  }
  if (paypal.linked) {
    row('pay-paypal', 'PayPal ' + String(paypal.email || ''), 'Remove', true, async () => {
      await api('/wallet/unlink', { method: 'POST' });
      again();
    });
  } else {
    row('pay-paypal', 'PayPal not linked', 'Link PayPal', false, async (msg) => {
      formMsg(msg, 'Finish in the PayPal window…', '');
      await linkPaypal(again);
    });
  }
}

// ---------------------------------------------------------------- Halcyon credit

function walletFrom(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const balance = Math.floor(Number(a.balance));
  const fee = Number(a.fee);
  return {
    balance: Number.isFinite(balance) && balance > 0 ? balance : 0,
    listings: (Array.isArray(a.listings) ? a.listings : [])
      .filter((l) => l && typeof l === 'object' && typeof l.game === 'string' && l.id != null),
    fee: Number.isFinite(fee) && fee >= 0 && fee < 1 ? fee : 0.1,
  };
}

async function loadWallet() {
  if (!token()) {
    wallet = NO_WALLET();
  } else {
    try {
      wallet = walletFrom(await api('/credit'));
    } catch {
      // the last balance stays
    }
  }
  renderCredit();
}

function renderCredit() {
  const card = $('#card-credit');
  if (!card) return;
  if (!$('#credit-balance', card)) {
    card.innerHTML = '<h3>Halcyon credit</h3>' +
      '<p class="muted">Money from games you sold to other players. Spend it on any game, or send what you earned ' +
      'from sales to PayPal (from $10).</p>' +
      '<div class="credit-balance" id="credit-balance"></div>' +
      '<form class="row-form" id="cashout-form" autocomplete="off">' +
      '<input id="cashout-email" type="email" placeholder="Your PayPal email" aria-label="Your PayPal email" ' +
      'maxlength="254" spellcheck="false">' +
      '<button class="btn ghost" type="submit">Cash out to PayPal</button></form>' +
      '<p class="form-msg" id="cashout-msg"></p>';
    $('#cashout-form', card).addEventListener('submit', (ev) => {
      ev.preventDefault();
      runSafely(cashOut);
    });
  }
  $('#credit-balance', card).textContent = usd(wallet.balance);
}

async function cashOut() {
  if (!token()) {
    openAuth('login');
    return;
  }
  const msg = $('#cashout-msg');
  formMsg(msg, 'Sending…', '');
  try {
    const answer = await api('/credit/cashout', { method: 'POST', json: { email: $('#cashout-email').value.trim() } });
    formMsg(msg, usd(answer.cents) + ' is on its way to your PayPal.', 'ok');
  } catch (e) {
    formMsg(msg, errText(e), 'bad');
  }
  await loadWallet();
}

// ---------------------------------------------------------------- the library's loan and sale panel

function shortDate(seconds) {
  return new Date(Number(seconds) * 1000).toLocaleDateString(undefined, { month: 'long', day: 'numeric' });
}

function loanPanel(g) {
  if (!g || g.local || g.gog || isFree(g)) return '';
  const panel = (title, line, buttons) =>
    `<section class="card loan-panel"><h3>${esc(title)}</h3><p class="muted">${esc(line)}</p>` +
    `<div class="loan-actions">${buttons}</div></section>`;
  const endButton = (loan, label) =>
    `<button class="btn ghost" data-act="loan-end" data-loan="${esc(loan.id)}">${label}</button>`;
  const borrowed = borrowedIn(g.id);
  if (borrowed) {
    return panel('Borrowed from ' + shownName(borrowed),
      'Yours to play until ' + shortDate(borrowed.ends) + '. Your progress stays if you buy it later.',
      endButton(borrowed, 'Give it back now'));
  }
  const lent = lentOut(g.id);
  if (lent) {
    return panel('Lent to ' + shownName(lent),
      'It comes back on ' + shortDate(lent.ends) + ". You can't play it until then.",
      endButton(lent, 'Take it back now'));
  }
  if (!purchases.some((r) => r.game === g.id)) return '';
  const listing = wallet.listings.find((l) => l.game === g.id);
  const id = esc(g.id);
  const buttons = listing
    ? `<span class="loan-sale">For sale at ${esc(usd(listing.price_cents))}</span>` +
      `<button class="btn ghost" data-act="unlist" data-listing="${esc(listing.id)}">Stop selling</button>`
    : `<button class="btn ghost" data-act="lend" data-id="${id}">Lend to a friend</button>` +
      `<button class="btn ghost" data-act="sell" data-id="${id}">Sell my copy</button>`;
  return panel('Pass It On',
    'You own this game: lend it to a friend for up to 14 days, or sell your copy to another player for Halcyon credit.',
    buttons);
}

// ---------------------------------------------------------------- selling

// The sell dialog's info line for a price field's text.
function sellInfo(g, fieldText) {
  const p = Number(fieldText) || 0;
  const price = priceOf(g);
  return 'You get ' + usd(Math.floor(steady(p * 100 * (1 - wallet.fee)))) +
    ' in Halcyon credit when it sells (Halcyon keeps ' + Math.round(wallet.fee * 100) + '%). Allowed: ' +
    usd(Math.ceil(steady(price * 25))) + ' to ' + usd(Math.round(steady(price * 100))) + '.';
}

function sellGame(id) {
  const g = game(id);
  if (!g) return;
  const modal = openModal('sell');
  if (!modal) return;
  const price = priceOf(g);
  const sheet = $('.sheet', modal);
  sheet.innerHTML = '<h2 id="sell-title"></h2>' +
    '<p class="muted">Another player buys your copy with Halcyon credit. When it sells, it leaves your library and ' +
    'the credit goes to your account, to spend on any game.</p>' +
    '<label for="sell-price">Price (USD)</label><input id="sell-price" type="number" step="0.01">' +
    '<p class="fine muted" id="sell-info"></p><p class="form-msg" id="sell-msg"></p>' +
    '<div class="actions"><button class="btn ghost" type="button" id="sell-cancel">Cancel</button>' +
    '<button class="btn" type="button" id="sell-ok">Put up for sale</button></div>';
  $('#sell-title', sheet).textContent = 'Sell ' + String(g.title || g.id);
  const field = $('#sell-price', sheet);
  field.value = (Math.round(steady(price * 70)) / 100).toFixed(2);
  field.min = (Math.ceil(steady(price * 25)) / 100).toFixed(2);
  field.max = price.toFixed(2);
  const info = $('#sell-info', sheet);
  const update = () => {
    info.textContent = sellInfo(g, field.value);
  };
  field.addEventListener('input', update);
  update();
  $('#sell-cancel', sheet).onclick = () => closeModal('sell');
  $('#sell-ok', sheet).onclick = async () => {
    try {
      await api('/market/list', { method: 'POST', json: { game: g.id, price: Number(field.value) } });
    } catch (e) {
      formMsg($('#sell-msg', sheet), errText(e), 'bad');
      return;
    }
    closeModal('sell');
    await loadWallet();
    renderLibrary();
    toast(String(g.title || g.id) + ' is up for sale');
  };
}

async function unlist(listingId) {
  try {
    await api('/market/' + seg(listingId) + '/cancel', { method: 'POST' });
  } catch (e) {
    toast(errText(e));
    return;
  }
  await loadWallet();
  renderLibrary();
  toast('Listing removed');
}

// ---------------------------------------------------------------- used copies

async function fillUsed(g) {
  if (!g || g.gog || g.local || isFree(g)) return;
  let answer;
  try {
    answer = await getJson('/market?game=' + encodeURIComponent(g.id));
  } catch {
    return;
  }
  const slot = $('#used');
  if (!slot || gameOpen !== g.id) return;
  const listings = (Array.isArray(answer && answer.listings) ? answer.listings : [])
    .filter((l) => l && typeof l === 'object' && l.id != null);
  if (!listings.length || owns(g)) {
    slot.innerHTML = '';
    return;
  }
  slot.innerHTML = '<div class="eyebrow">Used copies</div>' +
    `<p class="game-note">Paid with Halcyon credit. You have ${esc(usd(wallet.balance))}.</p>` +
    listings.slice(0, 5).map((l) =>
      `<div class="used-row"><span>${esc(usd(l.price_cents))} · @${esc(l.username)}</span>` +
      `<button class="btn ghost" data-act="buy-used" data-listing="${esc(l.id)}" data-id="${esc(g.id)}"` +
      `${wallet.balance < (Number(l.price_cents) || 0) ? ' disabled' : ''}>Buy</button></div>`).join('');
}

async function buyUsed(listingId, id) {
  if (!token()) {
    openAuth('login');
    return;
  }
  try {
    await api('/market/' + seg(listingId) + '/buy', { method: 'POST' });
  } catch (e) {
    toast(errText(e), 4000);
    return;
  }
  await refreshState().catch(() => {});
  await loadMe();
  await loadWallet();
  libSelected = id;
  show('library');
  const g = game(id);
  toast(String((g && g.title) || id) + ' is yours');
}

// ---------------------------------------------------------------- lending

async function reloadLoans() {
  loans = await fetchLoans();
}

async function lendGame(id) {
  const g = game(id);
  if (!g) return;
  let friends;
  try {
    const answer = await api('/friends');
    friends = (Array.isArray(answer.friends) ? answer.friends : []).filter((f) => f && typeof f === 'object' && f.id != null);
  } catch (e) {
    toast(errText(e));
    return;
  }
  if (!friends.length) {
    toast('Add a friend first, then you can lend them games.');
    return;
  }
  const modal = openModal('lend');
  if (!modal) return;
  const sheet = $('.sheet', modal);
  const shown = (f) => String(f.display_name || '') + ' (@' + String(f.username || '') + ')';
  sheet.innerHTML = '<h2 id="lend-title"></h2>' +
    '<p class="muted">Pass It On: your friend gets your copy for a while. You can\'t play it until it comes back, and ' +
    'either of you can end the loan early.</p>' +
    '<label for="lend-friend">Friend</label><select id="lend-friend">' +
    friends.map((f, i) => `<option value="${i}">${esc(shown(f))}</option>`).join('') + '</select>' +
    '<label for="lend-days">For</label><select id="lend-days">' +
    '<option value="3">3 days</option><option value="7" selected>7 days</option><option value="14">14 days</option>' +
    '</select><p class="form-msg" id="lend-msg"></p>' +
    '<div class="actions"><button class="btn ghost" type="button" id="lend-cancel">Cancel</button>' +
    '<button class="btn" type="button" id="lend-ok">Lend</button></div>';
  $('#lend-title', sheet).textContent = 'Lend ' + String(g.title || g.id);
  $('#lend-cancel', sheet).onclick = () => closeModal('lend');
  $('#lend-ok', sheet).onclick = async () => {
    const friend = friends[Number($('#lend-friend', sheet).value)] || friends[0];
    try {
      await api('/loans', {
        method: 'POST',
        json: { game: g.id, friend: Number(friend.id), days: Number($('#lend-days', sheet).value) },
      });
    } catch (e) {
      formMsg($('#lend-msg', sheet), errText(e), 'bad');
      return;
    }
    closeModal('lend');
    await reloadLoans().catch(() => {});
    renderLibrary();
    toast(String(g.title || g.id) + ' lent to ' + shown(friend));
  };
}

async function endLoan(loanId) {
  try {
    await api('/loans/' + seg(loanId) + '/return', { method: 'POST' });
  } catch (e) {
    toast(errText(e));
    return;
  }
  await reloadLoans().catch(() => {});
  renderLibrary();
  toast('Loan ended');
}

Object.assign(actions, {
  buy: (id) => checkout(id),
  lend: (id) => lendGame(id),
  sell: (id) => sellGame(id),
  unlist: (id, el) => unlist(el.dataset.listing),
  'buy-used': (id, el) => buyUsed(el.dataset.listing, id),
  'loan-end': (id, el) => endLoan(el.dataset.loan),
});
