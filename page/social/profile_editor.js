// The editor of one's own profile, in the profile view's editor slot: picture,
// names, bio, accent, background and showcase, saved in one go.

const DISPLAY_NAME_MAX = 32;
const USERNAME_MAX = 24;
const BIO_MAX = 400;
const SHOWCASE_MAX = 6;
const BACKGROUND_CHOICES = 12;
const PICTURE_TYPES = 'image/png,image/jpeg,image/webp,image/gif';
const PICTURE_MAX = 2 * 1024 * 1024;   // the service's limit, told before a long upload

// The backgrounds offered: the first distinct covers and screenshots of the
// store's games, in catalog order, that the service would take.
function backgroundChoices() {
  const urls = [];
  for (const g of storeGames()) {
    for (const value of [g.cover, ...textList(g.screenshots)]) {
      const url = backgroundUrl(value);
      if (url && !urls.includes(url)) urls.push(url);
      if (urls.length === BACKGROUND_CHOICES) return urls;
    }
  }
  return urls;
}

// The achievements unlocked here of the store's games, in catalog order.
function showcaseChoices() {
  const list = [];
  for (const g of storeGames()) {
    for (const a of achList(g)) {
      const key = achKey(g.id, a.id);
      if (achDone.has(key)) list.push({ key, text: String(a.title || a.id) + ' (' + String(g.title || g.id) + ')' });
    }
  }
  return list;
}

// The chosen keys, the showcase's own order first (saving unchanged never
// reorders it), then the new ones in list order; at most six.
function showcaseOrder(current, chosen) {
  const kept = current.filter((k) => chosen.includes(k));
  return [...kept, ...chosen.filter((k) => !kept.includes(k))].slice(0, SHOWCASE_MAX);
}

function editProfile(u) {
  const slot = $('#pf-editor');
  if (!slot || !u) return;
  const ceo = badgesOf(u).includes('ceo');
  const current = Array.isArray(u.showcase) ? u.showcase.filter((k) => typeof k === 'string') : [];
  const choice = {
    picture: null,
    accent: ACCENTS.find((c) => c === String(u.accent || '').toLowerCase()) || ACCENTS[0],
    background: backgroundUrl(u.background),
  };

  slot.innerHTML = '<section class="card pf-edit"><h3>Edit profile</h3>' +
    '<label for="pf-file">Profile picture</label>' +
    `<div class="pf-pic">${avatarHtml(u, 'md')}<input type="file" id="pf-file" accept="${PICTURE_TYPES}"></div>` +
    `<label for="pf-display">Display name</label><input id="pf-display" maxlength="${DISPLAY_NAME_MAX}">` +
    (ceo ? '' : '<label for="pf-username">Username (friends find you with it)</label>' +
      `<input id="pf-username" maxlength="${USERNAME_MAX}" spellcheck="false">`) +
    `<label for="pf-bio">Bio</label><textarea id="pf-bio" maxlength="${BIO_MAX}" rows="4"></textarea>` +
    '<label>Accent colour</label><div class="pf-swatches"></div>' +
    '<label>Profile background</label><div class="pf-bgs"></div>' +
    '<label for="pf-showcase">Showcase (up to 6 achievements)</label><select id="pf-showcase" multiple size="5"></select>' +
    '<div class="pf-edit-btns"><button class="btn" type="button" id="pf-save">Save profile</button>' +
    '<button class="btn ghost" type="button" id="pf-cancel">Cancel</button></div>' +
    '<p class="form-msg" id="pf-edit-msg"></p></section>';

  // Player texts go in as values, never as markup.
  $('#pf-display', slot).value = String(u.display_name || '');
  const username = $('#pf-username', slot);
  if (username) username.value = String(u.username || '');
  $('#pf-bio', slot).value = typeof u.bio === 'string' ? u.bio : '';

  const swatches = $('.pf-swatches', slot);
  for (const colour of ACCENTS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'pf-swatch';
    b.title = colour;
    b.style.background = colour;
    b.onclick = () => {
      choice.accent = colour;
      markChosen(swatches, b);
    };
    swatches.appendChild(b);
    if (colour === choice.accent) b.classList.add('on');
  }

  // Pictures as image elements: an address never enters CSS text.
  const bgs = $('.pf-bgs', slot);
  for (const url of backgroundChoices()) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'pf-bg';
    b.dataset.url = url;
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    // A picture that does not load leaves a plain tile, not a broken-image frame.
    img.onerror = () => img.remove();
    img.src = url;
    b.appendChild(img);
    b.onclick = () => {
      choice.background = url;
      markChosen(bgs, b);
    };
    bgs.appendChild(b);
    if (url === choice.background) b.classList.add('on');
  }

  const select = $('#pf-showcase', slot);
  const unlocked = showcaseChoices();
  if (!unlocked.length) {
    const note = document.createElement('p');
    note.className = 'muted pf-note';
    note.textContent = 'Achievements you unlock on this PC can be shown here.';
    select.after(note);
  }
  for (const { key, text } of unlocked) {
    const option = document.createElement('option');
    option.value = key;
    option.textContent = text;
    option.selected = current.includes(key);
    select.appendChild(option);
  }

  $('#pf-file', slot).onchange = (ev) => {
    const file = ev.target.files && ev.target.files[0];
    choice.picture = file || null;
    if (file) previewPicture(slot, file, () => choice.picture === file);
    else $('.pf-pic .avatar', slot).outerHTML = avatarHtml(u, 'md');
  };
  $('#pf-cancel', slot).onclick = () => {
    slot.innerHTML = '';
  };
  $('#pf-save', slot).onclick = () => saveProfile(u, slot, choice, current);
  $('#pf-display', slot).focus();
}

function markChosen(group, chosen) {
  for (const b of group.children) b.classList.toggle('on', b === chosen);
}

// The chosen picture in place of the current one, before it is uploaded,
// unless another was chosen meanwhile.
function previewPicture(slot, file, stillChosen) {
  const reader = new FileReader();
  reader.onload = () => {
    if (!stillChosen()) return;
    const url = typeof reader.result === 'string' && reader.result.startsWith('data:image/') ? reader.result : '';
    const avatar = $('.pf-pic .avatar', slot);
    if (!url || !avatar) return;
    const img = document.createElement('img');
    img.alt = '';
    img.src = url;
    avatar.replaceChildren(img);
  };
  reader.readAsDataURL(file);
}

async function uploadPicture(file) {
  if (file.size > PICTURE_MAX) throw new Error('the picture is larger than 2 MiB');
  let answer = null;
  try {
    answer = await storeRequest('/me/avatar', {
      method: 'POST',
      body: file,
      headers: { 'Content-Type': file.type || 'application/octet-stream' },
    });
  } catch {
    // a network failure says no more than the generic text
  }
  if (answer && answer.ok) return;
  throw failure(answer && answer.data, 'Upload failed');
}

async function saveProfile(u, slot, choice, current) {
  const msg = $('#pf-edit-msg', slot);
  const save = $('#pf-save', slot);
  const field = $('#pf-username', slot);
  const name = (field && field.value.trim()) || String(u.username || '');
  const chosen = [...$('#pf-showcase', slot).selectedOptions].map((o) => o.value);
  save.disabled = true;
  formMsg(msg, 'Saving…', '');
  try {
    if (choice.picture) {
      await uploadPicture(choice.picture);
      choice.picture = null;   // uploaded: a second try after a later failure does not send it again
    }
    await api('/me', {
      method: 'POST',
      json: {
        display_name: $('#pf-display', slot).value,
        bio: $('#pf-bio', slot).value,
        accent: choice.accent,
        background: choice.background,
        showcase: showcaseOrder(current, chosen),
        username: name,
      },
    });
  } catch (e) {
    formMsg(msg, errText(e), 'bad');
    save.disabled = false;
    return;
  }
  await loadMe();
  await openProfile(name);
  toast('Profile saved');
}

Object.assign(actions, {
  'pf-edit': () => editProfile(profileUser),
});
