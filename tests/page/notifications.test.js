'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, click } = require('./harness');

const cards = (page) => [...page.document.querySelectorAll('#notify-stack .ncard')];
const titles = (page) => cards(page).map((c) => text(c.querySelector('.n-title')));

// An audio context and an audio element that record what the page asks of them.
function recordAudio(window) {
  const log = { contexts: 0, tones: [], files: [] };
  const param = (rec) => ({
    setValueAtTime: (v, t) => rec.push(['set', v, t]),
    linearRampToValueAtTime: (v, t) => rec.push(['linear', v, t]),
    exponentialRampToValueAtTime: (v, t) => rec.push(['exp', v, t]),
  });
  window.AudioContext = class {
    constructor() {
      log.contexts++;
      this.currentTime = 10;
      this.destination = { node: 'out' };
      this.state = 'running';
    }
    createOscillator() {
      const tone = { frequency: [], gain: [], type: '', to: null };
      log.tones.push(tone);
      return {
        set type(t) { tone.type = t; },
        frequency: param(tone.frequency),
        connect: (node) => { tone.to = node; node.from = tone; },
        start: (t) => { tone.start = t; },
        stop: (t) => { tone.stop = t; },
      };
    }
    createGain() {
      const rec = [];
      const node = { gain: param(rec), connect: (dest) => { node.dest = dest; } };
      node.rec = rec;
      return node;
    }
  };
  window.Audio = class {
    constructor(src) { this.src = src; this.volume = 1; log.files.push(this); }
    play() { this.played = true; return Promise.reject(new Error('refused')); }
  };
  return log;
}

test('the stack keeps the last four cards; × closes without the action, a click runs it; cards time out', async () => {
  const page = loadPage();
  await settle();
  for (let i = 1; i <= 5; i++) page.g(`notify({ kind: 'system', title: 'Card ${i}' })`);
  const stack = page.document.getElementById('notify-stack');
  assert.equal(stack.parentElement, page.document.body);
  assert.deepEqual(titles(page), ['Card 2', 'Card 3', 'Card 4', 'Card 5'], 'five in a row leave the last four');

  page.g(`window.ran = []; notify({ kind: 'download', title: 'Act', body: 'Click to play.', action: () => ran.push('act') })`);
  const act = cards(page).at(-1);
  click(page, act.querySelector('.n-x'));
  assert.deepEqual([...page.g('ran')], [], 'the dismiss button does not run the action');
  assert.ok(act.classList.contains('out'), 'it fades out');
  page.clock.advance(299);
  assert.ok(act.isConnected);
  page.clock.advance(1);
  assert.ok(!act.isConnected, 'removed 300 ms later');

  page.g(`notify({ kind: 'download', title: 'Act 2', action: () => ran.push('act 2') })`);
  const act2 = cards(page).at(-1);
  click(page, act2.querySelector('.n-title'));
  click(page, act2);
  assert.deepEqual([...page.g('ran')], ['act 2'], 'a click on the card runs the action once and closes it');

  // Time-outs: 7 s for achievements, 5.5 s for every other kind, then 300 ms to go.
  page.clock.advance(1000);
  for (const c of cards(page)) c.remove();
  page.g(`notify({ kind: 'achievement', title: 'Ach' }); notify({ kind: 'message', title: 'Msg' })`);
  page.clock.advance(5500);
  assert.deepEqual(cards(page).map((c) => [text(c.querySelector('.n-title')), c.classList.contains('out')]),
    [['Ach', false], ['Msg', true]]);
  page.clock.advance(1500);
  assert.ok(cards(page)[0].classList.contains('out'));
  page.clock.advance(300);
  assert.deepEqual(cards(page), []);
});

test('a card shows the kind\'s label and icon, escaped texts, a given icon or an avatar', async () => {
  const page = loadPage();
  await settle();
  const kinds = [
    ['achievement', 'Achievement unlocked'], ['message', 'Message'], ['friend', 'Friends'],
    ['download', 'Downloads'], ['system', 'Halcyon'], ['made-up', 'Halcyon'],
  ];
  for (const [kind, label] of kinds) {
    page.g(`notify({ kind: ${JSON.stringify(kind)}, title: '<b>T</b>', body: '<img src=x onerror=alert(1)>' })`);
    const card = cards(page).at(-1);
    assert.equal(text(card.querySelector('.n-label')), label, kind);
    assert.equal(card.querySelector('.n-title').textContent, '<b>T</b>');
    assert.equal(card.querySelector('.n-body').textContent, '<img src=x onerror=alert(1)>');
    assert.equal(card.querySelector('img'), null);
    assert.ok(card.querySelector('.n-icon svg'), kind + ' has an icon');
    assert.ok(card.classList.contains('k-' + (kind === 'made-up' ? 'system' : kind)));
  }
  page.g(`notify({ title: 'No body' })`);
  assert.equal(cards(page).at(-1).querySelector('.n-body'), null, 'no body line without a body');
  assert.ok(cards(page).at(-1).classList.contains('k-system'), 'system is the default kind');

  page.g(`notify({ kind: 'achievement', title: 'Own', icon: '<i class="mine"></i>' })`);
  assert.ok(cards(page).at(-1).querySelector('.n-icon .mine'));
  page.g(`notify({ kind: 'friend', title: 'Ada', avatar: { username: 'ada', display_name: 'ada lovelace', avatar: '/avatars/a.png' } })`);
  const withPicture = cards(page).at(-1);
  assert.equal(withPicture.querySelector('.n-icon'), null);
  assert.equal(withPicture.querySelector('.avatar.md img').getAttribute('src'), 'https://store.test/avatars/a.png');
  page.g(`notify({ kind: 'friend', title: 'Bob', avatar: { username: 'bob', avatar: '//evil.test/x.png' } })`);
  const lettered = cards(page).at(-1).querySelector('.avatar.md');
  assert.equal(lettered.querySelector('img'), null, 'an avatar path off the store service is not used');
  assert.equal(lettered.textContent, 'B');
});

test('a preset sounds its tones with the written envelope, in one audio context for the page', async () => {
  const page = loadPage({ storage: { 'halcyon.sounds': '{"volume":0.8}' } });
  const audio = recordAudio(page.window);
  await settle();
  page.g(`playSound('achievement')`);
  const v = 0.25 * 0.8;
  const want = [[1568, 0, 0.5], [2093, 0.07, 0.5], [2637, 0.14, 0.6]];
  assert.equal(audio.tones.length, 3);
  audio.tones.forEach((tone, i) => {
    const [freq, start, duration] = want[i];
    const t = 10 + start;
    assert.equal(tone.type, 'sine');
    assert.deepEqual(tone.frequency, [['set', freq, t]]);
    const gain = tone.to;
    assert.deepEqual(gain.rec, [['set', 0, t], ['linear', v, t + 0.01], ['exp', 0.0001, t + duration]]);
    assert.deepEqual(gain.dest, { node: 'out' });
    assert.equal(tone.start, t);
    assert.equal(tone.stop, t + duration + 0.05);
  });
  page.g(`playSound('download'); playSound('message')`);
  assert.deepEqual(audio.tones.slice(3).map((t) => t.type), ['square', 'square', 'square', 'triangle', 'triangle']);
  assert.equal(audio.contexts, 1, 'one context for the page\'s life');
  page.g(`playSound('no-such-kind')`);
  assert.equal(audio.tones.length, 8);
});

test('volume 0 silences every kind, custom sounds included; a custom sound plays at the volume', async () => {
  const custom = 'data:audio/wav;base64,UklGRg==';
  const stored = (volume) => JSON.stringify({ volume, kinds: { achievement: 'custom', system: 'blip', message: 'custom' },
    custom: { achievement: custom, message: 'https://evil.test/x.mp3' } });
  const loud = loadPage({ storage: { 'halcyon.sounds': stored(0.4) } });
  const a = recordAudio(loud.window);
  await settle();
  loud.g(`playSound('achievement'); playSound('system'); playSound('message')`);
  assert.equal(a.files.length, 1, 'only the stored data URL plays; a refused playback is ignored');
  assert.equal(a.files[0].src, custom);
  assert.equal(a.files[0].volume, 0.4);
  assert.equal(a.files[0].played, true);
  assert.equal(a.tones.length, 1);
  await settle();
  assert.deepEqual(loud.errors, []);

  const quiet = loadPage({ storage: { 'halcyon.sounds': stored(0) } });
  const q = recordAudio(quiet.window);
  await settle();
  for (const kind of ['achievement', 'message', 'friend', 'download', 'system']) quiet.g(`notify({ kind: '${kind}', title: 'x' })`);
  assert.equal(q.files.length + q.tones.length + q.contexts, 0);
});

test('sound settings load field by field; a stored kinds map without a kind leaves it silent', async () => {
  const page = loadPage({ storage: { 'halcyon.sounds': '{"kinds":{"message":"chime"},"volume":"loud"}' } });
  const audio = recordAudio(page.window);
  await settle();
  assert.equal(page.g('soundCfg.volume'), 0.6, 'a volume that is not a number keeps the default');
  assert.deepEqual({ ...page.g('soundCfg.custom') }, {});
  page.g(`notify({ kind: 'achievement', title: 'Silent' })`);
  assert.equal(audio.tones.length, 0);
  page.g(`notify({ kind: 'message', title: 'Chime' })`);
  assert.deepEqual(audio.tones.map((t) => t.frequency[0][1]), [880, 1320]);
});

// The card's file input with a chosen file of the given size.
function chooseFile(page, size) {
  const input = page.document.getElementById('snd-file');
  const file = new page.window.File([new Uint8Array(size)], 'beep.wav', { type: 'audio/wav' });
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new page.window.Event('change'));
}

const until = async (check, what) => {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  assert.fail(what);
};

test('the Notification sounds card: volume, a row per kind, choices, Test', async () => {
  const page = loadPage({ storage: { 'halcyon.sounds': JSON.stringify({ volume: 0.35, custom: { friend: 'data:audio/wav;base64,AA==' } }) } });
  const audio = recordAudio(page.window);
  await settle();
  page.g('show("settings")');
  const card = page.document.getElementById('card-sounds');
  assert.equal(page.document.getElementById('settings-cards').firstElementChild, card);
  assert.equal(text(card.querySelector('h3')), 'Notification sounds');
  assert.equal(text(card.querySelector('p')), 'Pick a sound for each kind of pop-up, or use your own sound file.');
  const volume = page.document.getElementById('snd-volume');
  assert.deepEqual([volume.type, volume.min, volume.max, volume.step, volume.value], ['range', '0', '1', '0.05', '0.35']);
  const rows = [...card.querySelectorAll('.snd-row')];
  assert.deepEqual(rows.map((r) => text(r.querySelector('.snd-kind'))), ['Achievement', 'Message', 'Friends', 'Downloads', 'Halcyon']);
  const options = (kind) => [...card.querySelector(`select[data-kind="${kind}"]`).options].map((o) => o.textContent);
  assert.deepEqual(options('achievement'), ['Chime', 'Pop', 'Arcade', 'Crystal', 'Blip', 'None', 'My sound (choose a file)…']);
  assert.equal(options('friend').at(-1), 'My sound');
  assert.deepEqual(rows.map((r) => r.querySelector('select').value), ['crystal', 'pop', 'chime', 'arcade', 'blip']);
  assert.deepEqual(rows.map((r) => text(r.querySelector('button'))), Array(5).fill('Test'));

  volume.value = '0.05';
  volume.dispatchEvent(new page.window.Event('change'));
  assert.equal(JSON.parse(page.window.localStorage.getItem('halcyon.sounds')).volume, 0.05);

  const select = card.querySelector('select[data-kind="download"]');
  select.value = 'pop';
  select.dispatchEvent(new page.window.Event('change'));
  assert.equal(JSON.parse(page.window.localStorage.getItem('halcyon.sounds')).kinds.download, 'pop');
  assert.equal(audio.tones.at(-1).type, 'triangle', 'the new choice plays at once');

  click(page, rows[3].querySelector('button'));
  const test = cards(page).at(-1);
  assert.ok(test.classList.contains('k-download'));
  assert.equal(text(test.querySelector('.n-title')), 'Test notification');
  assert.equal(text(test.querySelector('.n-body')), 'This is how it will look and sound.');
  page.g('show("settings")');
  assert.equal(page.document.querySelectorAll('#card-sounds').length, 1);
  assert.equal(page.document.querySelector('#card-sounds select[data-kind="download"]').value, 'pop');
});

test('choosing a file: cancelling keeps the old sound, the 1.5 MB limit, storage that refuses it', async () => {
  const page = loadPage();
  const audio = recordAudio(page.window);
  await settle();
  page.g('show("settings")');
  const select = () => page.document.querySelector('#card-sounds select[data-kind="message"]');
  const opened = [];
  page.document.getElementById('snd-file').click = () => opened.push('chooser');
  select().value = 'custom';
  select().dispatchEvent(new page.window.Event('change'));
  assert.deepEqual(opened, ['chooser']);
  assert.equal(select().value, 'pop', 'the saved choice stands while the chooser is open');
  assert.equal(page.g('soundCfg.kinds.message'), 'pop');
  assert.equal(page.window.localStorage.getItem('halcyon.sounds'), null, 'nothing saved yet');

  // One byte over the limit is refused and the card is filled anew.
  chooseFile(page, 1572865);
  assert.equal(page.document.getElementById('toast').textContent, 'Pick a sound under 1.5 MB');
  assert.equal(page.g('soundCfg.kinds.message'), 'pop');
  // Without a remembered kind a file does nothing.
  chooseFile(page, 100);
  assert.equal(page.g('soundCfg.kinds.message'), 'pop');

  select().value = 'custom';
  select().dispatchEvent(new page.window.Event('change'));
  chooseFile(page, 1572864);
  await until(() => page.g('soundCfg.kinds.message') === 'custom', 'the file of exactly 1.5 MB is taken');
  assert.match(page.g('soundCfg.custom.message'), /^data:audio\/wav;base64,/);
  assert.equal(audio.files.length, 1, 'it plays');
  assert.equal(select().value, 'custom');
  assert.equal(text(select().selectedOptions[0]), 'My sound');
  const kept = JSON.parse(page.window.localStorage.getItem('halcyon.sounds'));
  assert.equal(kept.custom.message, page.g('soundCfg.custom.message'));

  // Storage that refuses the write: the toast, and the sound lives on until reload.
  const proto = Object.getPrototypeOf(page.window.localStorage);
  const setItem = proto.setItem;
  proto.setItem = function (k, v) {
    if (String(v).length > 1e6) throw new page.window.DOMException('full', 'QuotaExceededError');
    return setItem.call(this, k, v);
  };
  try {
    const other = page.document.querySelector('#card-sounds select[data-kind="friend"]');
    other.value = 'custom';
    other.dispatchEvent(new page.window.Event('change'));
    chooseFile(page, 1000);
    await until(() => page.g('soundCfg.kinds.friend') === 'custom', 'the second file is taken');
    assert.equal(page.document.getElementById('toast').textContent, 'That sound file is too large to keep');
    assert.ok(page.g('soundCfg.custom.friend'));
  } finally {
    proto.setItem = setItem;
  }
});

test('downloads: a finished install offers Play, a failed one says why', async () => {
  const launched = [];
  const page = loadPage({
    commands: {
      fetch_catalog: () => ({ games: [{ id: 'lux', title: 'Lux <3', price: { amount: '0' } }] }),
      launch_game: (a) => { launched.push(a.id); return null; },
    },
  });
  await page.g('socialReady');
  page.emit('install-progress', { id: 'lux', phase: 'download', received: 1, total: 2 });
  assert.deepEqual(cards(page), [], 'progress alone notifies nothing');
  page.emit('install-progress', { id: 'lux', phase: 'done' });
  const ready = cards(page).at(-1);
  assert.ok(ready.classList.contains('k-download'));
  assert.equal(text(ready.querySelector('.n-title')), 'Lux <3 is ready');
  assert.equal(text(ready.querySelector('.n-body')), 'Click to play.');
  click(page, ready.querySelector('.n-x'));
  await settle();
  assert.deepEqual(launched, [], '× does not start the game');
  page.emit('install-progress', { id: 'lux', phase: 'done' });
  click(page, cards(page).at(-1));
  await settle();
  assert.deepEqual(launched, ['lux'], 'the card does');
  page.emit('install-progress', { id: 'gone', phase: 'error', message: 'download failed: 404' });
  const failed = cards(page).at(-1);
  assert.equal(text(failed.querySelector('.n-title')), 'gone failed');
  assert.equal(text(failed.querySelector('.n-body')), 'download failed: 404');
  click(page, failed);
  await settle();
  assert.deepEqual(launched, ['lux']);
});
