// Friends and chat: the Friends view with requests and the three groups,
// finding players, one-to-one chat and its poll, and the notifications about
// friends coming online or starting a game.

const STATUS_LABELS = { playing: 'Playing', online: 'Online', offline: 'Offline' };
const CHAT_POLL_MS = 3 * SEC;

let chatLast = 0;              // id of the last message shown in the open chat
let chatOpened = 0;            // bumped by each opening, so a late answer of an earlier one is dropped
let chatTimer = null;
const friendStatus = new Map();  // friend id -> the last status seen

// ---------------------------------------------------------------- rows from the service

function statusOf(row) {
  return row && (row.status === 'playing' || row.status === 'online') ? row.status : 'offline';
}

// A game being played by its catalog title, or the text the service gave (a
// game added from the friend's PC is named by its title already).
function playingTitle(nowPlaying) {
  const g = typeof nowPlaying === 'string' ? game(nowPlaying) : null;
  return g && g.title ? String(g.title) : String(nowPlaying || '');
}

function statusText(row) {
  const s = statusOf(row);
  return s === 'playing' ? 'Playing ' + playingTitle(row.now_playing) : STATUS_LABELS[s];
}

// Rows that name a player; the rest are dropped.
function playerRows(list) {
  return (Array.isArray(list) ? list : []).filter((r) => r && typeof r === 'object' && typeof r.username === 'string' && r.username);
}

function friendKey(f) {
  return f.id != null ? 'id ' + f.id : 'name ' + f.username;
}

function shownName(u) {
  return String(u.display_name || u.username || '');
}

function userPath(name) {
  return encodeURIComponent(String(name));
}

function avatarWithDot(user, status, size) {
  return `<span class="av-dot">${avatarHtml(user, size)}<i class="sdot s-${status}"></i></span>`;
}

// One player row: avatar, name and a second line; `extra` is trusted markup
// built here (buttons, pills).
function playerRow(u, sub, { act = '', cls = '', dot = null, extra = '' } = {}) {
  const attrs = act ? ` data-act="${act}" data-id="${esc(u.username)}"` : '';
  return `<div class="fr-row${cls ? ' ' + cls : ''}"${attrs}>` +
    (dot ? avatarWithDot(u, dot, 'md') : avatarHtml(u, 'md')) +
    `<span class="fr-text"><span class="fr-name">${esc(shownName(u))}</span><span class="fr-sub">${esc(sub)}</span></span>` +
    extra + '</div>';
}

function heading(text) {
  return `<h4 class="fr-head">${esc(text)}</h4>`;
}

// ---------------------------------------------------------------- the Friends view

function chatPaneNote(title, text, withSignIn) {
  const pane = $('#fr-chat');
  if (!pane) return;
  pane.innerHTML = '<div class="fr-note"><h2></h2><p class="muted"></p>' +
    (withSignIn ? '<button class="btn" type="button" id="fr-signin">Sign in</button>' : '') + '</div>';
  $('h2', pane).textContent = title;
  $('p', pane).textContent = text;
  if (withSignIn) $('#fr-signin', pane).onclick = () => openAuth();
}

async function renderFriends() {
  const items = $('#fr-items');
  const requests = $('#fr-requests');
  if (!items || !requests) return;
  if (!token()) {
    items.innerHTML = '';
    requests.innerHTML = '';
    $('#fr-found').innerHTML = '';
    formMsg($('#fr-msg'), '', '');
    chatPaneNote('Friends', "Sign in to add friends, chat and see what they're playing.", true);
    return;
  }
  let answer;
  try {
    answer = await api('/friends');
  } catch (e) {
    toast(errText(e), 4000);
    return;
  }
  const friends = playerRows(answer.friends);
  for (const f of friends) friendStatus.set(friendKey(f), statusOf(f));

  const incoming = playerRows(answer.incoming);
  const outgoing = playerRows(answer.outgoing);
  requests.innerHTML =
    (incoming.length ? heading('Friend requests') + incoming.map((u) => playerRow(u, '@' + u.username, {
      cls: 'req',
      extra: `<span class="fr-btns"><button class="btn sm" data-act="fr-accept" data-id="${esc(u.username)}">Accept</button>` +
        `<button class="btn ghost sm" data-act="fr-decline" data-id="${esc(u.username)}">Decline</button></span>`,
    })).join('') : '') +
    (outgoing.length ? heading('Sent') + outgoing.map((u) => playerRow(u, 'Pending', { act: 'profile' })).join('') : '');

  if (!friends.length) {
    items.innerHTML = heading('Friends') + '<p class="muted fr-empty">No friends yet. Add someone by their username.</p>';
  } else {
    items.innerHTML = ['playing', 'online', 'offline'].map((s) => {
      const group = friends.filter((f) => statusOf(f) === s);
      if (!group.length) return '';
      return heading(STATUS_LABELS[s] + ' — ' + group.length) + group.map((f) => {
        const unread = Math.floor(Number(f.unread)) || 0;
        return playerRow(f, statusText(f), {
          act: 'chat',
          cls: f.username === chatWith ? 'on' : '',
          dot: s,
          extra: unread > 0 ? `<span class="pill unread">${unread}</span>` : '',
        });
      }).join('');
    }).join('');
  }
  if (!chatWith) {
    chatPaneNote('Your friends', 'Pick a friend to chat, or open their profile to see their games and achievements.', false);
  }
}

// Accepting or declining: a failure leaves the list as it was.
async function answerRequest(username, accept) {
  try {
    await api('/friends/respond', { method: 'POST', json: { username, accept } });
  } catch (e) {
    toast(errText(e), 4000);
    return;
  }
  await renderFriends();
  await heartbeat();
}

// ---------------------------------------------------------------- finding players

async function findPlayers() {
  if (!token()) {
    openAuth();
    return;
  }
  const msg = $('#fr-msg');
  const found = $('#fr-found');
  formMsg(msg, '', '');
  found.innerHTML = '';
  const q = $('#fr-q').value.trim();
  if (Array.from(q).length < 2) {
    formMsg(msg, 'Type at least 2 letters.', 'bad');
    return;
  }
  let answer;
  try {
    answer = await api('/users/search?q=' + encodeURIComponent(q));
  } catch (e) {
    formMsg(msg, errText(e), 'bad');
    return;
  }
  const self = me && me.user ? String(me.user.username || '').toLowerCase() : '';
  const players = playerRows(answer.users).filter((u) => u.username.toLowerCase() !== self);
  if (!players.length) {
    formMsg(msg, 'No players found.', '');
    return;
  }
  found.innerHTML = heading('Players') + players.map((u) => playerRow(u, '@' + u.username, {
    act: 'profile',
    cls: 'req',
    extra: `<button class="btn ghost sm" data-act="fr-request" data-id="${esc(u.username)}">Add friend</button>`,
  })).join('');
}

async function requestFriend(username, button) {
  let answer;
  try {
    answer = await api('/friends/request', { method: 'POST', json: { username } });
  } catch (e) {
    formMsg($('#fr-msg'), errText(e), 'bad');
    return;
  }
  if (button) {
    button.disabled = true;
    button.textContent = answer && answer.status === 'friend' ? 'Friends' : 'Request sent';
  }
  await renderFriends();
}

// ---------------------------------------------------------------- chat

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

function clockTime(seconds) {
  const d = new Date(Number(seconds) * 1000);
  return isNaN(d.getTime()) ? '' : twoDigits(d.getHours()) + ':' + twoDigits(d.getMinutes());
}

async function openChat(username) {
  const name = String(username || '');
  if (!name) return;
  chatWith = name;
  chatLast = 0;
  const turn = ++chatOpened;
  let profile;
  try {
    profile = await api('/users/' + userPath(name));
  } catch (e) {
    toast(errText(e), 4000);
    return;
  }
  if (turn !== chatOpened) return;
  const pane = $('#fr-chat');
  if (!pane) return;
  const u = profile && profile.user && typeof profile.user === 'object' ? profile.user : { username: name };
  const achCount = profile.stats && Array.isArray(profile.stats.achievements) ? profile.stats.achievements.length : 0;
  pane.innerHTML = '<div class="chat-head">' + avatarWithDot(u, statusOf(u), 'md') +
    `<div class="chat-who"><div class="chat-name"><span>${esc(shownName(u) || name)}</span>${badgeHtml(u.badges)}</div>` +
    `<div class="fr-sub">${esc(statusText(u) + ' · ' + achCount + (achCount === 1 ? ' achievement' : ' achievements'))}</div></div>` +
    `<button class="btn ghost sm chat-profile" data-act="profile" data-id="${esc(name)}">View profile</button>` +
    '</div><div class="chat-log" id="chat-log"></div>' +
    '<form class="chat-form row-form" id="chat-form" autocomplete="off">' +
    '<input id="chat-text" maxlength="1000" spellcheck="true"><button class="btn" type="submit">Send</button></form>';
  const field = $('#chat-text', pane);
  field.placeholder = 'Message ' + (shownName(u) || name);
  $('#chat-form', pane).addEventListener('submit', (ev) => {
    ev.preventDefault();
    runSafely(sendChat, name, field);
  });
  field.focus();
  await pollChat();
  await renderFriends();
  clearInterval(chatTimer);
  chatTimer = setInterval(() => {
    if (chatWith && visibleView() === 'friends') runSafely(pollChat);
  }, CHAT_POLL_MS);
}

async function sendChat(username, field) {
  const text = field.value.trim();
  if (!text) return;
  field.value = '';
  try {
    await api('/messages/' + userPath(username), { method: 'POST', json: { body: text } });
  } catch (e) {
    // What was typed is not lost with the message.
    if (!field.value) field.value = text;
    toast(errText(e), 4000);
    return;
  }
  await pollChat();
}

async function pollChat() {
  const name = chatWith;
  if (!name) return;
  const turn = chatOpened;
  const after = chatLast;
  let answer;
  try {
    answer = await api('/messages/' + userPath(name) + '?after=' + after);
  } catch {
    return;
  }
  // Another chat opened, or another poll already showed this batch.
  if (turn !== chatOpened || chatWith !== name || chatLast !== after) return;
  const batch = (Array.isArray(answer.messages) ? answer.messages : [])
    .filter((m) => m && typeof m.body === 'string' && Number.isFinite(Number(m.id)));
  const log = $('#chat-log');
  if (!batch.length || !log) return;
  const incoming = after > 0 && batch.some((m) => m.mine !== true);
  for (const m of batch) {
    const bubble = document.createElement('div');
    bubble.className = 'bubble ' + (m.mine === true ? 'mine' : 'theirs');
    const body = document.createElement('div');
    body.className = 'bubble-text';
    body.textContent = m.body;
    const time = document.createElement('div');
    time.className = 'bubble-time';
    time.textContent = clockTime(m.created);
    bubble.append(body, time);
    log.appendChild(bubble);
  }
  chatLast = Number(batch[batch.length - 1].id);
  log.scrollTop = log.scrollHeight;
  if (incoming) playSound('message');
}

// ---------------------------------------------------------------- friends coming online

async function watchFriends() {
  if (!token()) return;
  let answer;
  try {
    answer = await api('/friends');
  } catch {
    return;
  }
  for (const f of playerRows(answer.friends)) {
    const now = statusOf(f);
    const before = friendStatus.get(friendKey(f));
    friendStatus.set(friendKey(f), now);
    if (before === undefined) continue;
    const title = playingTitle(f.now_playing);
    if (before === 'offline' && now !== 'offline') {
      notify({ kind: 'friend', title: shownName(f) + ' is online', body: now === 'playing' ? 'Playing ' + title : '', avatar: f });
    } else if (before !== 'playing' && now === 'playing') {
      notify({ kind: 'friend', title: shownName(f) + ' is playing', body: title, avatar: f });
    }
  }
}

function wireFriends() {
  const form = $('#fr-add');
  if (form) {
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      runSafely(findPlayers);
    });
  }
}

Object.assign(actions, {
  chat: (username) => openChat(username),
  'fr-accept': (username) => answerRequest(username, true),
  'fr-decline': (username) => answerRequest(username, false),
  'fr-request': (username, el) => requestFriend(username, el),
});
