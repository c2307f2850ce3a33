// Profiles: another player's or one's own games, showcase, figures and bio,
// and the buttons that follow from the relation between the two players.

const ACCENTS = ['#1f7fd8', '#12a3b4', '#f7871f', '#e0459b', '#8b5cf6', '#22c55e', '#ef4444', '#eab308'];

let profileTurn = 0;   // bumped by each opening, so a late answer of an earlier one is dropped
let profileUser = null;  // the `user` of the profile shown, for its editor

// A profile background the service would store: an http(s) address of
// printable characters without quotes, parentheses, backslashes or blanks.
function backgroundUrl(value) {
  const url = typeof value === 'string' ? value : '';
  return /^https?:\/\/[^/?#]/.test(url) && /^[\x21-\x7e]+$/.test(url) && !/["'()\\`<>]/.test(url) ? url : '';
}

// The user's games: owned, then played, then with achievements, as catalog
// entries; a CEO account has every paid game of the store besides.
function profileGames(u, stats) {
  const ids = [];
  const add = (id) => {
    if (typeof id === 'string' && !ids.includes(id)) ids.push(id);
  };
  (Array.isArray(stats.owned) ? stats.owned : []).forEach(add);
  rowsOf(stats.playtime).forEach((r) => add(r.game));
  rowsOf(stats.achievements).forEach((r) => add(r.game));
  const list = ids.map(game).filter((g) => g && !g.gog);
  if (badgesOf(u).includes('ceo')) {
    for (const g of catalog.games || []) if (!g.gog && !g.local && !isFree(g) && !list.includes(g)) list.push(g);
  }
  return list;
}

// The showcase's tiles: its keys, or the first six achievements when it is
// empty; keys the catalog does not know are dropped.
function showcaseHtml(u, stats) {
  const keys = Array.isArray(u.showcase) && u.showcase.length
    ? u.showcase.filter((k) => typeof k === 'string')
    : rowsOf(stats.achievements).slice(0, 6).map((r) => achKey(r.game, r.ach));
  return keys.map((key) => {
    const at = key.indexOf(':');
    const g = at > 0 ? game(key.slice(0, at)) : null;
    const a = g ? achList(g).find((x) => x.id === key.slice(at + 1)) : null;
    if (!a) return '';
    const rarity = RARITIES.includes(a.rarity) ? a.rarity : 'common';
    return `<div class="ach-tile on r-${rarity}"><span class="ach-ic">${ruleIcon(a.rule && a.rule.type)}</span>` +
      `<div class="ach-text"><b>${esc(a.title)}</b><small>${esc(g.title)}</small></div></div>`;
  }).join('');
}

function profileButtons(u) {
  const name = esc(u.username);
  switch (u.relation) {
    case 'friend':
      return `<button class="btn" data-act="pf-message" data-id="${name}">Message</button>` +
        `<button class="btn ghost" data-act="pf-remove" data-id="${name}">Remove friend</button>`;
    case 'requested':
      return '<button class="btn ghost" disabled>Request sent</button>';
    case 'incoming':
      return `<button class="btn" data-act="pf-accept" data-id="${name}">Accept friend request</button>` +
        `<button class="btn ghost" data-act="pf-decline" data-id="${name}">Decline</button>`;
    case 'none':
      return token() ? `<button class="btn" data-act="pf-add" data-id="${name}">Add friend</button>` : '';
    case 'self':
      return '<button class="btn ghost" data-act="pf-edit">Edit profile</button>';
    default:
      return '';
  }
}

function figure(label, value) {
  return `<div class="pf-fig"><b>${esc(value)}</b><span>${esc(label)}</span></div>`;
}

function gameRow(g, stats) {
  const play = rowsOf(stats.playtime).find((r) => r.game === g.id);
  const seconds = play ? Number(play.seconds) || 0 : 0;
  const last = play && Number(play.last_played) > 0 ? new Date(Number(play.last_played) * 1000).toLocaleDateString() : '';
  const line = seconds > 0 ? hours(seconds) + ' played' + (last ? ' · last ' + last : '') : 'Not played yet';
  const total = achList(g).length;
  const got = rowsOf(stats.achievements).filter((r) => r.game === g.id).length;
  return '<div class="pf-game">' + coverImg(g, 'pf-cover') +
    `<div class="pf-game-text"><b>${esc(g.title)}</b><span class="muted">${esc(line)}</span>` +
    (total ? `<span class="muted">${esc(got + ' of ' + total + ' achievements')}</span>` +
      `<div class="bar thin"><i style="width:${percentOf(got, total).toFixed(1)}%"></i></div>` : '') +
    '</div></div>';
}

async function openProfile(username) {
  const view = $('#view-profile');
  if (!view) return;
  const turn = ++profileTurn;
  profileUser = null;
  showView('profile');
  markTabs(null);
  view.innerHTML = '<p class="muted pf-loading">Loading profile…</p>';
  let answer;
  try {
    answer = await api('/users/' + userPath(username));
    if (!answer || !answer.user || typeof answer.user !== 'object') throw new Error('the store service sent no profile');
  } catch (e) {
    if (turn !== profileTurn) return;
    view.innerHTML = '<div class="page"><h1>Profile</h1><p class="form-msg bad"></p></div>';
    $('.form-msg', view).textContent = errText(e);
    return;
  }
  if (turn !== profileTurn) return;
  const u = answer.user;
  profileUser = u;
  const stats = answer.stats && typeof answer.stats === 'object' ? answer.stats : {};
  const games = profileGames(u, stats);
  const tiles = showcaseHtml(u, stats);
  const achRows = rowsOf(stats.achievements).length;
  const played = rowsOf(stats.playtime).reduce((sum, r) => sum + (Number(r.seconds) || 0), 0);
  const joined = Number(u.created) > 0
    ? new Date(Number(u.created) * 1000).toLocaleDateString(undefined, { month: 'long', year: 'numeric' }) : '';
  const status = statusOf(u);

  view.innerHTML = '<div class="pf-banner"></div>' +
    '<div class="pf-head">' + avatarHtml(u, 'lg') +
    `<div class="pf-who"><h1 class="pf-name">${esc(shownName(u))}</h1>` +
    `<p class="muted">${esc('@' + u.username + (joined ? ' · joined ' + joined : ''))}</p>` +
    `<div class="pf-badges">${badgeHtml(u.badges)}</div>` +
    `<p class="pf-status"><i class="sdot inline s-${status}"></i>${esc(statusText(u))}</p></div>` +
    `<div class="pf-btns">${profileButtons(u)}</div></div>` +
    '<div class="pf-body"><div class="pf-main">' +
    '<div class="pf-figs">' + figure('Games', String(games.length)) + figure('Achievements', String(achRows)) +
    figure('Played', played > 0 ? hours(played) : '0 h') + figure('Friends', String(Math.floor(Number(stats.friends)) || 0)) + '</div>' +
    '<div id="pf-editor"></div>' +
    (tiles ? `<section class="pf-section"><h3>Showcase</h3><div class="ach-grid">${tiles}</div></section>` : '') +
    '<section class="pf-section"><h3>Games</h3>' +
    (games.length ? games.map((g) => gameRow(g, stats)).join('') : '<p class="muted">No games yet.</p>') +
    '</section></div>' +
    '<aside class="pf-side"><section class="card"><h3>About</h3><p class="bio"></p></section></aside></div>';

  // Only a colour of the fixed list reaches the style.
  view.style.setProperty('--a1', ACCENTS.includes(u.accent) ? u.accent : ACCENTS[0]);
  // The banner is an image element: an outside URL never enters CSS text.
  const banner = $('.pf-banner', view);
  const background = backgroundUrl(u.background);
  // The featured game: the first listed that has a cover.
  const featured = games.map((g) => safeUrl(g.cover)).find(Boolean) || '';
  const picture = background || featured;
  if (picture) {
    const img = document.createElement('img');
    img.alt = '';
    // A picture that does not load leaves the accent gradient.
    img.onerror = () => img.remove();
    img.src = picture;
    banner.appendChild(img);
  }
  const bio = $('.bio', view);
  const self = u.relation === 'self';
  if (typeof u.bio === 'string' && u.bio.trim()) {
    bio.textContent = u.bio;
  } else {
    bio.textContent = self ? 'Write something about yourself in Edit profile.' : 'No bio yet.';
    bio.classList.add('muted');
  }
  view.scrollTop = 0;
}

// A profile action, then the profile again; a failure is a toast for 4 s.
async function profileAction(username, path, body) {
  try {
    await api(path, { method: 'POST', json: body });
  } catch (e) {
    toast(errText(e), 4000);
    return;
  }
  await openProfile(username);
}

Object.assign(actions, {
  profile: (username) => openProfile(username),
  'pf-message': (username) => {
    show('friends');
    return openChat(username);
  },
  'pf-remove': (username) => profileAction(username, '/friends/remove', { username }),
  'pf-accept': (username) => profileAction(username, '/friends/respond', { username, accept: true }),
  'pf-decline': (username) => profileAction(username, '/friends/respond', { username, accept: false }),
  'pf-add': (username) => profileAction(username, '/friends/request', { username }),
});
