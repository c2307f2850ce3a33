'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));
// The SVG text of a letter cover.
const svgOf = (url) => decodeURIComponent(url.slice('data:image/svg+xml;utf8,'.length));

const storeGames = [
  { id: 'skylark', title: 'Skylark', price: { amount: '0' } },
  { id: 'luanti', title: 'Luanti', price: { amount: '0' } },
];
const localRecords = {
  'pc-00000000000a': { id: 'pc-00000000000a', title: 'Half Life', exe: 'hl.exe', dir: '/g/hl', version: '', size_bytes: 0, local: true },
  skylark: { id: 'skylark', title: '', exe: 'Skylark.exe', dir: '/g/s', version: '1', size_bytes: 9, local: false },
  'pc-00000000000b': { id: 'pc-00000000000b', title: '', exe: 'doom_2.exe', dir: '/g/d', version: '', size_bytes: 0, local: true },
};

async function storePage(installed, commands = {}, opts = {}) {
  const page = loadPage(Object.assign({
    commands: Object.assign({
      fetch_catalog: () => plain({ games: storeGames }),
      get_state: () => ({ settings: { install_dir: '/g', token: '' }, installed: plain(installed), busy: [] }),
    }, commands),
  }, opts));
  await page.g('catalogReady');
  await page.g('socialReady');
  return page;
}

test('injectLocal merges GOG entries and games added from this PC after each fetch, once each', async () => {
  const installed = plain(localRecords);
  const page = await storePage(installed, {}, {
    storage: { 'halcyon.gogcovers': JSON.stringify({ 'pc-00000000000a': 'https://img.test/hl.jpg', 'pc-00000000000b': 'javascript:alert(1)' }) },
  });
  const ids = () => [...page.g('catalog.games.map((g) => g.id)')];
  assert.deepEqual(ids(), ['skylark', 'luanti', 'pc-00000000000a', 'pc-00000000000b'], 'start-up merges the games from this PC');
  const hl = plain(page.g('game("pc-00000000000a")'));
  assert.deepEqual(Object.assign({}, hl, { achievements: hl.achievements.map((a) => a.id) }), {
    id: 'pc-00000000000a', title: 'Half Life', developer: 'On this PC', tagline: '', description: '', local: true,
    price: { amount: '0', currency: 'USD' }, status: 'available', version: '', size_mb: 0, tags: [],
    cover: 'https://img.test/hl.jpg', progress_reader: 'playtime',
    achievements: ['first_launch', 'hour_one', 'sessions_ten', 'hours_ten', 'days_seven', 'hours_fifty'],
  });
  const doom = page.g('game("pc-00000000000b")');
  assert.equal(doom.title, 'doom_2.exe', 'no title: the exe');
  assert.match(doom.cover, /^data:image\/svg\+xml;utf8,/, 'a stored cover that is no image URL is not used');
  assert.match(svgOf(doom.cover), />D<\/text>/, 'the cover shows the exe\'s initials');

  // GOG entries: one titled like a store game (any case) is left out; two with one title both stay.
  page.g(`gogGames = [{ id: 'gog-1', title: 'LUANTI', gog: { id: '1' } }, { id: 'gog-2', title: 'Twin', gog: { id: '2' } },
                      { id: 'gog-3', title: 'twin', gog: { id: '3' } }]; injectLocal(); injectLocal();`);
  assert.deepEqual(ids(), ['skylark', 'luanti', 'gog-2', 'gog-3', 'pc-00000000000a', 'pc-00000000000b'], 'no duplicates when run again');

  // The 30-minute refresh replaces the catalog; the merge comes back with it.
  page.clock.advance(30 * 60 * 1000);
  await settle();
  assert.equal(page.calls.filter((c) => c.name === 'fetch_catalog').length, 2);
  assert.deepEqual(ids(), ['skylark', 'luanti', 'gog-2', 'gog-3', 'pc-00000000000a', 'pc-00000000000b']);

  // refreshState merges too: a removed game leaves the catalog.
  delete installed['pc-00000000000b'];
  await page.g('refreshState()');
  assert.deepEqual(ids(), ['skylark', 'luanti', 'gog-2', 'gog-3', 'pc-00000000000a']);

  page.g('catalog = {}; injectLocal()');
  assert.deepEqual(plain(page.g('catalog')), {}, 'nothing to merge into without a games list');
});

test('a game from this PC shows in the library even with the store offline', async () => {
  const page = await storePage(localRecords, { fetch_catalog: () => { throw 'offline'; } });
  page.g('show("library")');
  const names = [...page.document.querySelectorAll('#lib-items .lib-name')].map((el) => el.textContent);
  assert.deepEqual(names, ['Half Life', 'doom_2.exe']);
});

test('letterCover: hue from the title, initials of the first two words', () => {
  const letterCover = loadPage().g('letterCover');
  const hue = (t) => {
    let h = 0;
    for (const ch of t) h = (h * 31 + ch.codePointAt(0)) % 360;
    return h;
  };
  const cases = [
    ['the quick brown', 'TQ'],
    ['Skylark', 'S'],
    ['  <odd> box  >x', 'B'],
    ['& <', ''],
    ['', ''],
  ];
  for (const [title, initials] of cases) {
    const url = letterCover(title);
    assert.ok(url.startsWith('data:image/svg+xml;utf8,'), title);
    assert.equal(url, letterCover(title), 'the same title always gives the same image');
    const svg = svgOf(url);
    assert.ok(svg.includes(`>${initials}</text>`), `${title}: ${svg}`);
    const h = hue(title);
    assert.ok(svg.includes(`stop-color="hsl(${h},55%,32%)"`), title);
    assert.ok(svg.includes(`stop-color="hsl(${(h + 50) % 360},60%,16%)"`), title);
    assert.ok(/width="640" height="360"/.test(svg) && /x="320" y="215"/.test(svg) && /font-size="150"/.test(svg), title);
  }
  assert.notEqual(letterCover('Alpha'), letterCover('Alphb'), 'another title, another hue');
  const parsed = new (loadPage().window.DOMParser)().parseFromString(svgOf(letterCover('<a & b>')), 'image/svg+xml');
  assert.equal(parsed.getElementsByTagName('parsererror').length, 0, 'markup characters never reach the image');
});
