// Notifications and their sounds: the pop-up stack, the synthesised and
// custom sounds, the Notification sounds card and the download pop-ups.

// Notification kinds in the order the settings card lists them: label, icon
// and the sound each plays unless the player chose another.
const NOTIFY_KINDS = {
  achievement: { label: 'Achievement unlocked', icon: KIND_ICONS.achievement, sound: 'crystal' },
  message: { label: 'Message', icon: KIND_ICONS.message, sound: 'pop' },
  friend: { label: 'Friends', icon: KIND_ICONS.friend, sound: 'chime' },
  download: { label: 'Downloads', icon: KIND_ICONS.download, sound: 'arcade' },
  system: { label: 'Halcyon', icon: KIND_ICONS.system, sound: 'blip' },
};
const DEFAULT_SOUNDS = Object.fromEntries(Object.entries(NOTIFY_KINDS).map(([k, v]) => [k, v.sound]));

// Built-in sounds: tones of [frequency Hz, start s, duration s, wave form].
const SOUND_PRESETS = {
  chime: [[880, 0, 0.18, 'sine'], [1320, 0.09, 0.28, 'sine']],
  pop: [[520, 0, 0.07, 'triangle'], [780, 0.05, 0.09, 'triangle']],
  arcade: [[660, 0, 0.06, 'square'], [990, 0.06, 0.06, 'square'], [1320, 0.12, 0.12, 'square']],
  crystal: [[1568, 0, 0.5, 'sine'], [2093, 0.07, 0.5, 'sine'], [2637, 0.14, 0.6, 'sine']],
  blip: [[1000, 0, 0.05, 'sine']],
  none: [],
};

const NOTIFY_MAX = 4;
const NOTIFY_CLOSE_MS = 300;
const NOTIFY_LIFE_MS = { achievement: 7000, other: 5500 };
// The largest sound file the player may choose: 1.5 MB.
const CUSTOM_SOUND_MAX = 1.5 * 1024 * 1024;

let soundCfg = defaultSoundCfg();

function defaultSoundCfg() {
  return { volume: 0.6, kinds: Object.assign({}, DEFAULT_SOUNDS), custom: {} };
}

// The stored fields replace the defaults one by one; a stored `kinds`
// replaces the whole map, so a kind it lacks stays silent.
function loadSoundCfg() {
  const cfg = defaultSoundCfg();
  const stored = readJson(KEYS.sounds, {});
  if (typeof stored.volume === 'number' && isFinite(stored.volume)) cfg.volume = stored.volume;
  if (stored.kinds && typeof stored.kinds === 'object' && !Array.isArray(stored.kinds)) cfg.kinds = stored.kinds;
  if (stored.custom && typeof stored.custom === 'object' && !Array.isArray(stored.custom)) cfg.custom = stored.custom;
  return cfg;
}

// Storage may refuse a large custom sound; the settings then last until the
// page reloads.
function saveSoundCfg() {
  if (!writeJson(KEYS.sounds, soundCfg)) toast('That sound file is too large to keep');
}

function customSound(kind) {
  const file = own(soundCfg.custom, kind) ? soundCfg.custom[kind] : null;
  // Only the player's own files, kept as data URLs, ever play.
  return typeof file === 'string' && file.startsWith('data:') ? file : null;
}

// ---- the stack

function notifyStack() {
  let stack = $('#notify-stack');
  if (!stack) {
    stack = document.createElement('div');
    stack.id = 'notify-stack';
    document.body.appendChild(stack);
  }
  return stack;
}

function closeNotification(card) {
  if (card.classList.contains('out')) return;
  card.classList.add('out');
  setTimeout(() => card.remove(), NOTIFY_CLOSE_MS);
}

// Shows a pop-up card. icon: markup of an icon (the kind's own otherwise);
// avatar: a user whose avatar stands in for the icon; action: run when the
// card (not its "×") is clicked.
function notify({ kind = 'system', title = '', body = '', icon = null, avatar = null, action = null } = {}) {
  const k = own(NOTIFY_KINDS, kind) ? kind : 'system';
  const def = NOTIFY_KINDS[k];
  const stack = notifyStack();
  const card = document.createElement('div');
  card.className = 'ncard k-' + k;
  card.innerHTML = (avatar ? avatarHtml(avatar, 'md') : `<span class="n-icon">${icon || def.icon}</span>`) +
    `<div class="n-main"><div class="n-label">${esc(def.label)}</div><div class="n-title">${esc(title)}</div>` +
    (body ? `<div class="n-body">${esc(body)}</div>` : '') + '</div>' +
    '<button class="n-x" title="Dismiss" aria-label="Dismiss">×</button>';
  $('.n-x', card).addEventListener('click', (ev) => {
    ev.stopPropagation();
    closeNotification(card);
  });
  card.addEventListener('click', () => {
    if (card.classList.contains('out')) return;
    if (typeof action === 'function') runSafely(action);
    closeNotification(card);
  });
  stack.appendChild(card);
  while (stack.children.length > NOTIFY_MAX) stack.firstElementChild.remove();
  setTimeout(() => closeNotification(card), k === 'achievement' ? NOTIFY_LIFE_MS.achievement : NOTIFY_LIFE_MS.other);
  playSound(k);
  return card;
}

// ---- sounds

let audioCtx = null;

// One audio context for the page's whole life, made at the first sound.
function audioContext() {
  if (!audioCtx) {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (!Ctx) return null;
    audioCtx = new Ctx();
  }
  if (audioCtx.state === 'suspended' && typeof audioCtx.resume === 'function') {
    audioCtx.resume().catch(() => {});
  }
  return audioCtx;
}

function playTones(tones, volume) {
  const ctx = audioContext();
  if (!ctx) return;
  const t0 = ctx.currentTime;
  for (const [freq, start, duration, wave] of tones) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = wave;
    osc.frequency.setValueAtTime(freq, t0 + start);
    gain.gain.setValueAtTime(0, t0 + start);
    gain.gain.linearRampToValueAtTime(0.25 * volume, t0 + start + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + start + duration);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t0 + start);
    osc.stop(t0 + start + duration + 0.05);
  }
}

function playSound(kind) {
  const choice = own(soundCfg.kinds, kind) ? soundCfg.kinds[kind] : 'none';
  const volume = Math.min(1, Number(soundCfg.volume));
  if (!choice || choice === 'none' || !(volume > 0)) return;
  try {
    if (choice === 'custom') {
      const file = customSound(kind);
      if (!file) return;
      const audio = new Audio(file);
      audio.volume = volume;
      const played = audio.play();
      if (played && typeof played.catch === 'function') played.catch(() => {});
      return;
    }
    if (own(SOUND_PRESETS, choice)) playTones(SOUND_PRESETS[choice], volume);
  } catch (e) {
    // no audio output: the pop-up still shows
    console.error(e);
  }
}

// ---- the Notification sounds card (Settings)

let soundFileKind = null;   // the kind whose file chooser is open

function soundChoiceLabel(name, kind) {
  if (name === 'custom') return customSound(kind) ? 'My sound' : 'My sound (choose a file)…';
  return name.charAt(0).toUpperCase() + name.slice(1);
}

const SOUND_CHOICES = Object.keys(SOUND_PRESETS).concat('custom');

// The choice list's entry for a kind's saved choice; a kind without one is silent.
function shownChoice(kind) {
  const current = own(soundCfg.kinds, kind) ? soundCfg.kinds[kind] : 'none';
  return SOUND_CHOICES.includes(current) ? current : 'none';
}

function soundRow(kind) {
  const selected = shownChoice(kind);
  const label = NOTIFY_KINDS[kind].label.replace(/\s*unlocked\b/i, '').trim();
  return `<div class="snd-row"><span class="snd-kind">${esc(label)}</span>` +
    `<select data-kind="${kind}" aria-label="${esc(label)} sound">` +
    SOUND_CHOICES.map((n) => `<option value="${n}"${n === selected ? ' selected' : ''}>${esc(soundChoiceLabel(n, kind))}</option>`).join('') +
    `</select><button class="btn ghost" data-test-sound="${kind}">Test</button></div>`;
}

function renderSoundSettings() {
  let card = $('#card-sounds');
  if (!card) {
    const cards = $('#settings-cards');
    if (!cards) return;
    card = document.createElement('section');
    card.className = 'card';
    card.id = 'card-sounds';
    cards.insertBefore(card, cards.firstElementChild);
    const file = document.createElement('input');
    file.type = 'file';
    file.accept = 'audio/*';
    file.id = 'snd-file';
    file.hidden = true;
    file.addEventListener('change', () => onSoundFile(file));
    card.after(file);
  }
  const volume = Math.max(0, Math.min(1, Number(soundCfg.volume) || 0));
  card.innerHTML = '<h3>Notification sounds</h3>' +
    '<p class="muted">Pick a sound for each kind of pop-up, or use your own sound file.</p>' +
    '<div class="snd-vol"><label for="snd-volume">Volume</label>' +
    `<input type="range" id="snd-volume" min="0" max="1" step="0.05" value="${volume}"></div>` +
    '<div class="snd-rows">' + Object.keys(NOTIFY_KINDS).map(soundRow).join('') + '</div>';
  $('#snd-volume', card).addEventListener('change', (ev) => {
    soundCfg.volume = Number(ev.target.value);
    saveSoundCfg();
  });
  for (const select of card.querySelectorAll('select[data-kind]')) {
    select.addEventListener('change', () => onSoundChoice(select));
  }
  for (const button of card.querySelectorAll('[data-test-sound]')) {
    button.addEventListener('click', () => notify({
      kind: button.dataset.testSound, title: 'Test notification', body: 'This is how it will look and sound.',
    }));
  }
}

function onSoundChoice(select) {
  const kind = select.dataset.kind;
  const choice = select.value;
  if (choice === 'custom' && !customSound(kind)) {
    // The saved choice stands until a file is loaded.
    soundFileKind = kind;
    select.value = shownChoice(kind);
    const file = $('#snd-file');
    if (file) {
      file.value = '';
      file.click();
    }
    return;
  }
  soundCfg.kinds = Object.assign({}, soundCfg.kinds, { [kind]: choice });
  saveSoundCfg();
  playSound(kind);
}

function onSoundFile(input) {
  const file = input.files && input.files[0];
  const kind = soundFileKind;
  if (!file || !kind) return;
  soundFileKind = null;
  if (file.size > CUSTOM_SOUND_MAX) {
    toast('Pick a sound under 1.5 MB');
    renderSoundSettings();
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    if (typeof reader.result !== 'string') return;
    soundCfg.custom = Object.assign({}, soundCfg.custom, { [kind]: reader.result });
    soundCfg.kinds = Object.assign({}, soundCfg.kinds, { [kind]: 'custom' });
    saveSoundCfg();
    playSound(kind);
    renderSoundSettings();
  };
  reader.readAsDataURL(file);
}

// ---- downloads

// After the base layer's handler: a finished install offers Play, a failed one
// says why.
function notifyInstallProgress(p) {
  if (!p || p.id == null) return;
  const g = game(p.id);
  const title = (g && g.title) || String(p.id);
  if (p.phase === 'done') {
    notify({ kind: 'download', title: title + ' is ready', body: 'Click to play.', action: () => play(p.id) });
  } else if (p.phase === 'error') {
    notify({ kind: 'download', title: title + ' failed', body: p.message || '' });
  }
}
