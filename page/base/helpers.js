// Page-wide helpers: elements, escaping, toasts, games and prices, the bridge
// and the store service.

function $(selector, root) {
  return (root || document).querySelector(selector);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
// The objects of a list the service sent; anything else gives no rows.
function rowsOf(list) {
  return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
}

function esc(value) {
  return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A URL from outside the page, kept only when it may load an image or a page:
// https:, http: or an inline image; anything else gives empty text.
function safeUrl(value) {
  const url = typeof value === 'string' ? value.trim() : '';
  return /^(https?:|data:image\/)/i.test(url) ? url : '';
}

// A link the player may follow out of the launcher: a web address only.
function webUrl(value) {
  const url = safeUrl(value);
  return /^https?:/i.test(url) ? url : '';
}

let toastTimer = null;
function toast(message, ms = 2600) {
  const el = $('#toast');
  if (!el) return;
  el.textContent = message;
  el.classList.add('on');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    el.classList.remove('on');
  }, ms);
}

// The text of a failure: bridge rejections are plain strings, `api` failures
// are errors.
function errText(e) {
  if (typeof e === 'string') return e;
  return (e && e.message) || String(e);
}

// Whether a key is an object's own (not inherited: "constructor", "toString").
function own(obj, key) {
  return !!obj && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
}

function game(id) {
  return (catalog.games || []).find((g) => g.id === id);
}

function isFree(g) {
  return Number((g && g.price && g.price.amount) || 0) === 0;
}

const owns = extensible('owns', (g) => isFree(g));

function installed(id) {
  return Object.prototype.hasOwnProperty.call(state.installed || {}, id);
}

// Local midnight of a "YYYY-MM-DD" date. Date('YYYY-MM-DD') would be UTC
// midnight, a day off west of Greenwich.
function localDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text || ''));
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(NaN);
}

const released = extensible('released', (g) => {
  if (!g || !g.release_date) return true;
  return localDate(g.release_date).getTime() <= Date.now();
});

function priceText(g) {
  if (isFree(g)) return 'Free';
  return '$' + g.price.amount + ' ' + (g.price.currency || '');
}

function dateText(text) {
  const d = localDate(text);
  if (isNaN(d.getTime())) return String(text || '');
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
}

function mb(bytes) {
  const n = Number(bytes) || 0;
  return n > 1e9 ? (n / 1e9).toFixed(2) + ' GB' : (n / 1e6).toFixed(0) + ' MB';
}

function invoke(name, args) {
  return halcyon.invoke(name, args || {});
}

// Subscribes to a host event; the bridge hands over { event, payload }.
function onHostEvent(event, handler) {
  return halcyon.listen(event, (e) => handler(e ? e.payload : undefined));
}

async function refreshState() {
  const s = (await invoke('get_state')) || {};
  state = {
    installed: s.installed || {},
    busy: s.busy || [],
    settings: s.settings || {},
    default_install_dir: s.default_install_dir || '',
  };
  injectLocal();
}

function token() {
  return (state.settings && state.settings.token) || '';
}

function storeUrl() {
  return String(halcyon.config.storeUrl || '').replace(/\/+$/, '');
}

// One request to the store service with the session token, whatever its
// status: resolves with { status, ok, data }, ok for a status of 200-299 and
// data the parsed answer (an unreadable body counts as an empty object). The body is `json`, or `body`
// as it is (a file) with its type in `headers`.
async function storeRequest(path, opts = {}) {
  const headers = Object.assign({}, opts.headers);
  const t = token();
  if (t) headers.Authorization = 'Bearer ' + t;
  const init = { method: opts.method || 'GET', headers };
  if (opts.json !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(opts.json);
  } else if (opts.body !== undefined) {
    init.body = opts.body;
  }
  const res = await fetch(storeUrl() + path, init);
  let data;
  try {
    data = await res.json();
  } catch {
    data = {};
  }
  return { status: res.status, ok: res.status >= 200 && res.status <= 299, data };
}

// The answer's own error text, or the fallback.
function failure(data, fallback) {
  return new Error((data && typeof data.error === 'string' && data.error) || fallback);
}

// One request to the store service. Resolves with the parsed answer (an
// unreadable body counts as an empty object); rejects with the answer's
// `error`, or "Error " and the status.
async function api(path, opts = {}) {
  const { status, ok, data } = await storeRequest(path, opts);
  if (!ok) throw failure(data, 'Error ' + status);
  return data;
}

// A plain request to the store service (not through `api`: no token unless
// given in `headers`). Resolves with the parsed answer; rejects on a network
// failure, a status outside 200-299 or a body that is not JSON.
async function getJson(path, headers) {
  const res = await fetch(storeUrl() + path, { headers: headers || {} });
  if (res.status < 200 || res.status > 299) throw new Error('Error ' + res.status);
  return res.json();
}

// Shows a count badge, hidden at zero.
function setBadge(id, n) {
  const el = $('#' + id);
  if (!el) return;
  el.textContent = n > 0 ? String(n) : '';
  el.hidden = !(n > 0);
}

// A form's message line: kind '' (progress), 'ok' or 'bad'.
function formMsg(el, text, kind) {
  if (!el) return;
  el.textContent = text || '';
  el.classList.toggle('ok', kind === 'ok');
  el.classList.toggle('bad', kind === 'bad');
}

function openModal(id) {
  const el = $('#' + id);
  if (el) el.hidden = false;
  return el;
}

function closeModal(id) {
  const el = $('#' + id);
  if (el) el.hidden = true;
}

function modalOpen(id) {
  const el = $('#' + id);
  return !!el && !el.hidden;
}
