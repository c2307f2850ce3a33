// The Publish view's earnings card.

function money(cents, currency) {
  const n = (Number(cents) || 0) / 100;
  return n.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + ' ' +
    String(currency || 'USD');
}

// Bumped by every render: an answer that arrives after a newer render began is dropped.
let earningsTurn = 0;

function sumOf(rows, key) {
  return rows.reduce((s, r) => s + (Number(r[key]) || 0), 0);
}

function contributorHtml(c) {
  const totals = rowsOf(c.totals);
  const rows = totals.length
    ? totals.map((t) => '<tr>' +
      `<td>${esc(money(t.net, t.currency))} Halcyon revenue</td>` +
      `<td>${esc(money(t.share, t.currency))} your share</td>` +
      `<td>${esc(money(t.paid, t.currency))} paid</td>` +
      `<td><b>${esc(money((Number(t.share) || 0) - (Number(t.paid) || 0), t.currency))} owed</b></td></tr>`).join('')
    : '<tr><td>No sales yet.</td></tr>';
  return `<h4>Your contributor share (${esc(Number(c.pct) || 0)}%)</h4><table class="earn-table">${rows}</table>`;
}

async function renderEarnings(scope) {
  const view = scope === 'store' ? 'store' : 'developer';
  const user = me && me.user;
  const badges = badgesOf(user);
  const developer = !!user && (badges.includes('developer') || isCeo());
  const contributor = !!user && badges.includes('contributor');
  let card = $('#earnings');
  if (!developer && !contributor) {
    if (card) card.remove();
    return;
  }
  if (!card) {
    card = document.createElement('section');
    card.className = 'card earnings';
    card.id = 'earnings';
    const steps = $('#pub-steps');
    if (!steps) return;
    steps.before(card);
  }
  const turn = ++earningsTurn;
  card.innerHTML = '<p class="muted">Loading earnings…</p>';
  let e;
  try {
    e = await api('/dev/earnings' + (view === 'store' ? '?scope=store' : ''));
  } catch (err) {
    if (turn !== earningsTurn) return;
    card.innerHTML = '<p class="form-msg bad"></p>';
    card.firstChild.textContent = errText(err);
    return;
  }
  if (turn !== earningsTurn) return;
  const c = e.contributor && typeof e.contributor === 'object' ? e.contributor : null;
  if (!developer) {
    const pct = c ? Number(c.pct) || 0 : 0;
    card.innerHTML = '<h3>Earnings</h3>' +
      `<p class="muted">As an Halcyon contributor you get ${esc(pct)}% of what Halcyon makes from sales, after payment ` +
      "fees and developers' shares.</p>" + (c ? contributorHtml(c) : '');
    return;
  }
  const store = e.scope === 'store';
  const totals = rowsOf(e.totals);
  const paidRows = rowsOf(e.paid);
  const paid = sumOf(paidRows, 'paid');
  const cur = (totals[0] && totals[0].currency) || 'USD';
  const dev = sumOf(totals, 'dev');
  const pct = Number(e.store_pct) || 0;
  const earnFigure = (label, value) => `<div class="earn-fig"><span class="muted">${esc(label)}</span><b>${esc(value)}</b></div>`;
  const games = rowsOf(e.games);
  let html = `<div class="panel-head"><h3>${store ? 'Store revenue' : 'Your earnings'}</h3>` +
    (isCeo() ? '<span class="earn-scope">' +
      `<button class="btn${store ? ' ghost' : ''}" type="button" data-scope="developer">My games</button>` +
      `<button class="btn${store ? '' : ' ghost'}" type="button" data-scope="store">Whole store</button></span>` : '') +
    '</div>' +
    `<p class="muted">Split: developers get ${esc(100 - pct)}% of each sale, Halcyon keeps ${esc(pct)}% and pays the ` +
    "payment fee from it. Games published by Halcyon's owner keep everything.</p>" +
    '<div class="earn-figs">' + earnFigure('Sales', String(sumOf(totals, 'sales'))) + earnFigure('Gross', money(sumOf(totals, 'gross'), cur)) +
    (store
      ? earnFigure('Store cut (after fees)', money(sumOf(totals, 'store'), cur)) + earnFigure('Owed to developers', money(dev - paid, cur))
      : earnFigure('Your share', money(dev, cur)) + earnFigure('Not paid out yet', money(dev - paid, cur))) +
    '</div><h4>By game</h4><table class="earn-table">' +
    (games.length ? games.map((g) => {
      const entry = game(g.game);
      return `<tr><td>${esc((entry && entry.title) || g.game)}</td><td>${esc(Number(g.sales) || 0)} sales</td>` +
        `<td>${esc(money(g.gross, g.currency))} gross</td><td>${esc(money(g.dev, g.currency))} developer</td>` +
        `<td>${esc(money(g.store, g.currency))} store</td></tr>`;
    }).join('') : '<tr><td>No sales yet.</td></tr>') + '</table>';
  if (store) {
    html += '<h4>By developer</h4><table class="earn-table">' + totals.map((t) => {
      const row = paidRows.find((p) => p.developer === t.developer && p.currency === t.currency);
      const p = row ? Number(row.paid) || 0 : 0;
      return `<tr><td>@${esc(t.developer)}</td><td>${esc(money(t.dev, t.currency))} earned</td>` +
        `<td>${esc(money(p, t.currency))} paid</td><td><b>${esc(money((Number(t.dev) || 0) - p, t.currency))} owed</b></td></tr>`;
    }).join('') + '</table>' +
      '<h4>Record a payout</h4><p class="muted">After sending a developer their money, record it here so their balance ' +
      'updates.</p><form id="payout-form" class="earn-form" autocomplete="off">' +
      '<input id="payout-dev" placeholder="Developer username" aria-label="Developer username" required spellcheck="false">' +
      '<input id="payout-amount" placeholder="Amount (e.g. 120.50)" aria-label="Amount (e.g. 120.50)" required>' +
      '<input id="payout-note" placeholder="Note (PayPal transaction id)" aria-label="Note (PayPal transaction id)">' +
      '<button class="btn" type="submit">Record</button></form><p class="form-msg" id="payout-msg"></p>';
  }
  const payouts = rowsOf(e.payouts);
  if (payouts.length) {
    html += '<h4>Payouts</h4><table class="earn-table">' + payouts.map((p) =>
      `<tr><td>${esc(new Date((Number(p.created) || 0) * 1000).toLocaleDateString())}</td><td>@${esc(p.developer)}</td>` +
      `<td>${esc(money(p.cents, p.currency))}</td><td class="muted">${esc(p.note)}</td></tr>`).join('') + '</table>';
  }
  card.innerHTML = html;
  for (const b of card.querySelectorAll('[data-scope]')) b.onclick = () => runSafely(renderEarnings, b.dataset.scope);
  const form = $('#payout-form', card);
  if (form) {
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      runSafely(recordPayout, cur);
    });
  }
}

async function recordPayout(cur) {
  try {
    await api('/admin/payout', {
      method: 'POST',
      json: {
        developer: $('#payout-dev').value.trim(),
        amount: $('#payout-amount').value.trim(),
        note: $('#payout-note').value.trim(),
        currency: cur,
      },
    });
  } catch (e) {
    formMsg($('#payout-msg'), errText(e), 'bad');
    return;
  }
  await renderEarnings('store');
}
