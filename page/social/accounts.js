// Accounts, ownership and presence: the ownership rule, loading the account,
// the account chip, avatars and badges, the sign-in dialog, signing out, the
// Account card of Settings and the presence heartbeat.

const NO_LOANS = () => ({ lent: [], borrowed: [] });

// The unread and requests counts of the last presence answer; a count above
// the last one notifies.
let lastCounts = { unread: 0, requests: 0 };

// Bumped by every account load and sign-out: an answer that arrives after a
// newer one started (a sign-out during a slow load) is dropped.
let accountTurn = 0;

// ---------------------------------------------------------------- ownership

function badgesOf(user) {
  return user && Array.isArray(user.badges) ? user.badges.filter((b) => typeof b === 'string') : [];
}

function isCeo() {
  return !!me && badgesOf(me.user).includes('ceo');
}

// The row of a list whose loan of the game has not ended yet: ends (seconds)
// later than now. Read at every use, so an ending loan flips without a request.
function activeLoan(rows, id) {
  const now = Date.now();
  return (rows || []).find((r) => r.game === id && r.ends * 1000 > now) || null;
}

function lentOut(id) {
  return activeLoan(loans.lent, id);
}

function borrowedIn(id) {
  return activeLoan(loans.borrowed, id);
}

extend('owns', (free, g) => {
  if (!g) return false;
  if (isCeo()) return true;
  if (borrowedIn(g.id)) return true;
  if (lentOut(g.id)) return false;
  return ownedRemote.has(g.id) || free;
});

// A CEO account installs and plays games before their release date.
extend('released', (onTime) => isCeo() || onTime);

// ---------------------------------------------------------------- the account

// Loan rows the page can use: a game id and a numeric end.
function loanRows(list) {
  return (Array.isArray(list) ? list : [])
    .filter((r) => r && typeof r === 'object' && typeof r.game === 'string' && Number.isFinite(Number(r.ends)))
    .map((r) => Object.assign({}, r, { ends: Number(r.ends) }));
}

// The account's loans, both ways.
async function fetchLoans() {
  const answer = await api('/loans');
  return { lent: loanRows(answer.lent), borrowed: loanRows(answer.borrowed) };
}

function clearAccount() {
  me = null;
  purchases = [];
  ownedRemote = new Set();
  loans = NO_LOANS();
}

// The account's achievements recorded online join the ones unlocked here,
// quietly: they were unlocked before, perhaps on another PC.
function joinAccountAchievements(account) {
  const rows = account.stats && Array.isArray(account.stats.achievements) ? account.stats.achievements : [];
  let joined = false;
  for (const r of rows) {
    if (!r || typeof r.game !== 'string' || typeof r.ach !== 'string') continue;
    const key = achKey(r.game, r.ach);
    if (achDone.has(key)) continue;
    achDone.add(key);
    joined = true;
  }
  if (joined) saveAchDone();
}

async function forgetToken() {
  await invoke('set_token', { token: '' });
  await refreshState();
}

async function loadMe() {
  const turn = ++accountTurn;
  if (!token()) {
    clearAccount();
    renderChip();
    return;
  }
  try {
    const account = await api('/me');
    if (!account || typeof account.user !== 'object' || !account.user) throw new Error('the store service sent no account');
    if (turn !== accountTurn) return;
    me = account;
    joinAccountAchievements(account);
    const owned = await api('/owned');
    if (turn !== accountTurn) return;
    purchases = (Array.isArray(owned.owned) ? owned.owned : []).filter((r) => r && typeof r.game === 'string');
    ownedRemote = new Set(purchases.map((r) => r.game));
    // A failure shows no loans until the next load.
    const lists = await fetchLoans().catch(() => NO_LOANS());
    if (turn !== accountTurn) return;
    loans = lists;
  } catch (e) {
    if (turn !== accountTurn) return;
    // Nothing of an account that did not load stays: no owned or borrowed games.
    clearAccount();
    if (/sign in/i.test(errText(e))) {
      lastCounts = { unread: 0, requests: 0 };
      try {
        await forgetToken();
      } catch (err) {
        console.error(err);
      }
    }
  }
  renderChip();
}

// ---------------------------------------------------------------- avatars and badges

// The image URL of an avatar path on the store service, or null. Only a path
// under the service's own address is used: "//host" or "@host" would move it
// to another site.
function avatarUrl(path) {
  const p = typeof path === 'string' ? path : '';
  return p.startsWith('/') && !p.startsWith('//') && !p.includes('\\') ? safeUrl(storeUrl() + p) || null : null;
}

// A round avatar: 28 px, 40 px for size md, 140 px for size lg. The picture
// when the user has one, else the first character of the name on the accent
// gradient.
function avatarHtml(user, size) {
  const u = user || {};
  const cls = 'avatar' + (size === 'md' || size === 'lg' ? ' ' + size : '');
  const url = avatarUrl(u.avatar);
  if (url) return `<span class="${cls}"><img src="${esc(url)}" alt="" draggable="false"></span>`;
  const name = String(u.display_name || u.username || '?');
  const letter = (Array.from(name.trim())[0] || '?').toUpperCase();
  return `<span class="${cls}">${esc(letter)}</span>`;
}

const BADGES = {
  // a crown
  ceo: { label: 'CEO', icon: lineIcon('<path d="M3.5 8 7.5 12 12 5l4.5 7 4-4-2 11h-13z"/><path d="M5.5 19h13"/>', 12) },
  // code brackets
  developer: { label: 'Developer', icon: lineIcon('<path d="M8.5 7 3.5 12l5 5M15.5 7l5 5-5 5M13.5 5l-3 14"/>', 12) },
  // a heart
  contributor: { label: 'Contributor', icon: lineIcon('<path d="M12 20s-7.5-4.6-7.5-10A4.3 4.3 0 0 1 12 7.3 4.3 4.3 0 0 1 19.5 10c0 5.4-7.5 10-7.5 10z"/>', 12) },
  // a star
  founder: { label: 'Founder', icon: lineIcon('<path d="m12 3.5 2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z"/>', 12) },
};

// The badges the page knows, in the list's order, as pills; `compact` leaves
// only the icons (the account chip), each named by its title.
function badgeHtml(list, compact) {
  return (Array.isArray(list) ? list : []).filter((name) => typeof name === 'string' && own(BADGES, name))
    .map((name) => {
      const b = BADGES[name];
      return compact
        ? `<span class="badge b-${name} icon-only" title="${esc(b.label)}">${b.icon}</span>`
        : `<span class="badge b-${name}">${b.icon}${esc(b.label)}</span>`;
    }).join('');
}

// ---------------------------------------------------------------- the chip

function renderChip() {
  const chip = $('#me-chip');
  if (chip) {
    const user = me && me.user;
    chip.innerHTML = avatarHtml(user || { display_name: '?' }) + '<span id="me-name"></span>' +
      (user ? `<span class="chip-badges">${badgeHtml(user.badges, true)}</span>` : '');
    chip.firstElementChild.id = 'me-av';
    $('#me-name', chip).textContent = user ? String(user.display_name || user.username || '') : 'Sign in';
    chip.title = user ? 'Your profile' : 'Sign in';
  }
  setBadge('fr-badge', me ? (Number(me.unread) || 0) + (Number(me.requests) || 0) : 0);
}

function onChipClick() {
  if (me && me.user && me.user.username) runSafely(openProfile, me.user.username);
  else openAuth();
}

// ---------------------------------------------------------------- the sign-in dialog

const AUTH_TEXTS = {
  login: {
    heading: 'Sign in to Halcyon',
    submit: 'Sign in',
    swap: 'New here? Create an account',
    fill: 'current-password',
    busy: 'Signing in…',
  },
  register: {
    heading: 'Create your Halcyon account',
    submit: 'Create account',
    swap: 'Already have an account? Sign in',
    fill: 'new-password',
    busy: 'Creating your account…',
  },
};

// The dialog's state while it is open: its mode and whether the owner row shows.
let auth = { mode: 'login', owner: false, busy: false };

function openAuth(mode) {
  const m = mode === 'register' ? 'register' : 'login';
  auth = { mode: m, owner: false, busy: false };
  const texts = AUTH_TEXTS[m];
  const modal = openModal('auth');
  if (!modal) return;
  const sheet = $('.sheet', modal);
  sheet.innerHTML = '<button class="close-x" type="button" id="auth-x" title="Close" aria-label="Close">×</button>' +
    '<h2 id="auth-title"></h2>' +
    '<form id="auth-form" class="auth-form">' +
    '<label for="auth-email">Email</label>' +
    '<input id="auth-email" type="email" required autocomplete="email" spellcheck="false" maxlength="254">' +
    '<label for="auth-pass">Password</label>' +
    '<input id="auth-pass" type="password" required maxlength="1024">' +
    '<div id="auth-owner-row" hidden><label for="auth-owner">Owner code</label>' +
    '<input id="auth-owner" type="password" autocomplete="off" spellcheck="false" maxlength="200"></div>' +
    '<p id="auth-msg" class="form-msg"></p>' +
    '<div class="actions"><button class="btn" type="submit" id="auth-submit"></button></div>' +
    '</form>' +
    '<div class="auth-links"><a href="#" id="auth-swap"></a><a href="#" id="auth-owner-link">Owner sign-up</a></div>';
  $('#auth-title', sheet).textContent = texts.heading;
  $('#auth-submit', sheet).textContent = texts.submit;
  $('#auth-swap', sheet).textContent = texts.swap;
  $('#auth-pass', sheet).autocomplete = texts.fill;
  $('#auth-pass', sheet).setAttribute('autocomplete', texts.fill);
  $('#auth-x', sheet).onclick = () => closeModal('auth');
  $('#auth-swap', sheet).onclick = (ev) => {
    ev.preventDefault();
    openAuth(m === 'login' ? 'register' : 'login');
  };
  $('#auth-owner-link', sheet).onclick = (ev) => {
    ev.preventDefault();
    openOwnerSignUp();
  };
  $('#auth-form', sheet).addEventListener('submit', (ev) => {
    ev.preventDefault();
    runSafely(submitAuth);
  });
  $('#auth-email', sheet).focus();
}

// Register mode with the owner code row: the service checks the code and
// makes the account a CEO account; the page keeps no code.
function openOwnerSignUp() {
  openAuth('register');
  auth.owner = true;
  $('#auth-title').textContent = 'Owner account';
  $('#auth-owner-row').hidden = false;
}

async function submitAuth() {
  if (auth.busy) return;
  const mode = auth.mode;
  const msg = $('#auth-msg');
  const button = $('#auth-submit');
  const body = { email: $('#auth-email').value.trim(), password: $('#auth-pass').value };
  if (auth.owner) body.owner_code = $('#auth-owner').value.trim();
  auth.busy = true;
  button.disabled = true;
  formMsg(msg, AUTH_TEXTS[mode].busy, '');
  let answer;
  try {
    answer = await api(mode === 'register' ? '/auth/register' : '/auth/login', { method: 'POST', json: body });
    if (!answer || typeof answer.token !== 'string' || !answer.token) throw new Error('the store service sent no session');
    await invoke('set_token', { token: answer.token });
    await refreshState();
  } catch (e) {
    formMsg(msg, errText(e), 'bad');
    return;
  } finally {
    auth.busy = false;
    button.disabled = false;
  }
  closeModal('auth');
  $('#auth-pass').value = '';
  if ($('#auth-owner')) $('#auth-owner').value = '';
  await loadMe();
  try {
    await syncAchievements({ quiet: true });
  } catch (e) {
    console.error(e);
  }
  await heartbeat();
  rerender();
  const user = answer.user && typeof answer.user === 'object' ? answer.user : {};
  notify({
    kind: 'system',
    title: 'Welcome, ' + String(user.display_name || user.username || ''),
    body: badgesOf(user).includes('ceo') ? 'CEO access: every game is yours.' : "You're signed in.",
  });
}

// ---------------------------------------------------------------- signing out

async function signOut() {
  ++accountTurn;
  if (token()) {
    try {
      await api('/auth/logout', { method: 'POST' });
    } catch {
      // the token is forgotten here whatever the service says
    }
  }
  try {
    await forgetToken();
  } finally {
    clearAccount();
    lastCounts = { unread: 0, requests: 0 };
    chatWith = null;
    renderChip();
    rerender();
    show('store');
  }
}

// ---------------------------------------------------------------- the Account card (Settings)

function renderAccountCard() {
  const card = $('#card-account');
  if (!card) return;
  card.innerHTML = '<h3>Account</h3><p class="muted" id="acct-line"></p>' +
    '<button class="btn ghost" id="acct-btn" type="button"></button>';
  const user = me && me.user;
  $('#acct-line', card).textContent = user
    ? 'Signed in as ' + String(user.display_name || '') + ' (@' + String(user.username || '') + ')' + (isCeo() ? ' · CEO' : '')
    : 'Not signed in.';
  const button = $('#acct-btn', card);
  button.textContent = user ? 'Sign out' : 'Sign in';
  button.onclick = () => runSafely(user ? signOut : openAuth);
}

// ---------------------------------------------------------------- presence

// What the player is playing, as presence reports it: a game added from this
// PC by its title (its id means nothing to friends), else the game's id.
function playingText() {
  if (!playingNow) return '';
  if (!localGame(playingNow)) return playingNow;
  const g = game(playingNow);
  const rec = (state.installed || {})[playingNow];
  return String((g && g.title) || (rec && rec.title) || playingNow);
}

function count(value) {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

async function heartbeat() {
  const signedIn = token();
  if (!signedIn) return;
  let answer;
  try {
    answer = await api('/presence', { method: 'POST', json: { playing: playingText() } });
  } catch {
    return;
  }
  // Signed out, or in as someone else, while the answer was on its way.
  if (token() !== signedIn) return;
  const requests = count(answer.requests);
  const unread = count(answer.unread);
  const friends = () => show('friends');
  if (requests > lastCounts.requests) {
    notify({ kind: 'friend', title: 'New friend request', body: 'Someone wants to be your friend.', action: friends });
  }
  if (unread > lastCounts.unread && !(chatWith && visibleView() === 'friends')) {
    notify({
      kind: 'message',
      title: 'New message',
      body: 'You have ' + unread + ' unread message' + (unread > 1 ? 's' : '') + '.',
      action: friends,
    });
  }
  lastCounts = { unread, requests };
  if (me) Object.assign(me, { unread, requests });
  renderChip();
}

function wireAccounts() {
  const chip = $('#me-chip');
  if (chip) chip.addEventListener('click', onChipClick);
}
