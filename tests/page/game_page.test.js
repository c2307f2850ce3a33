'use strict';
// The game pages: the shared layout, the store page and its buy box, the GOG
// page with its details fetched once, "More like this", opening again, and
// the screenshot lightbox.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text, readRequest } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));
const free = { amount: '0', currency: 'USD' };

const rogue = {
  id: 'rogue', title: 'Pixel Dungeon', developer: 'Watabou', tagline: 'Down you go.', price: free, status: 'available',
  release_date: '2020-03-01', size_mb: 45, tags: ['Roguelike', 'RPG', 'Open Source'],
  cover: 'https://img.test/rogue.jpg',
  screenshots: ['https://img.test/1.jpg', 'javascript:alert(1)', 'https://img.test/2.jpg', 'data:image/png;base64,AAAA'],
  description: 'Line one.\nLine two.', features: ['Permadeath', 'Runs anywhere'],
  requirements: { os: 'Windows 10', cpu: 'Any', memory: '1 GB', storage: '100 MB' },
  website: 'https://rogue.test/', open_source: true, license: 'GPL-3.0-or-later', source: 'https://code.test/rogue',
  achievements: [{ id: 'a', title: 'First', description: 'Play', rule: { type: 'sessions', value: 1 }, rarity: 'common' }],
};
const paid = {
  id: 'paid', title: 'Paid Game', developer: 'Quillstone', tagline: '', price: { amount: '9.99', currency: 'USD' },
  status: 'available', release_date: '2021-01-01', size_mb: 412, tags: ['Platformer'], cover: 'https://img.test/paid.jpg',
  description: 'Jump.', requirements: {}, achievements: [],
};
const witcher = {
  id: 'gog-1', title: 'Witcher', developer: 'CDPR', publisher: 'CDPR Pub', tagline: 'Monsters.', cover: 'https://img.test/w.jpg',
  screenshots: ['https://img.test/w1.jpg'], tags: ['RPG', 'Fantasy'], features: ['Cloud saves'],
  price: { amount: '9.99', currency: 'USD' }, base_price: '39.99', discount: '-75%', rating: 4.8, reviews: 64213,
  release_date: '2016-08-30', gog: { id: '1207664663', url: 'https://www.gog.com/en/game/witcher', rank: 1 },
};
const quake = {
  id: 'gog-2', title: 'Quake', developer: 'id', tagline: '', cover: 'https://img.test/q.jpg', tags: ['Shooter'],
  price: { amount: '4.99', currency: 'USD' }, gog: { id: '42', url: 'https://www.gog.com/en/game/quake', rank: 5 },
};

// A page whose catalog holds `games` and whose /gog list holds `gog`. Each
// /gog/<id> request goes to `details(id)`, which answers {status, body} or
// a promise of one; `requests` lists the ids asked for.
async function gamePage({ games = [rogue, paid], gog = [witcher, quake], details = () => ({ status: 404, body: '{}' }),
  commands = {}, installed = {} } = {}) {
  const asked = [];
  const page = loadPage({
    commands: Object.assign({
      fetch_catalog: () => plain({ featured: games[0] && games[0].id, games }),
      get_state: () => ({ settings: { install_dir: '/g', token: '' }, installed: plain(installed), busy: [] }),
      free_space: () => 5e10,
    }, commands),
    fetch: (url) => {
      const { path } = readRequest(url);
      if (path === '/gog') return { status: 200, body: JSON.stringify({ games: gog }) };
      const m = /^\/gog\/(.*)$/.exec(path);
      if (m) {
        asked.push(decodeURIComponent(m[1]));
        return details(decodeURIComponent(m[1]));
      }
      return { status: 404, body: '{}' };
    },
  });
  await page.g('socialReady');
  await settle();
  page.asked = asked;
  page.$ = (css) => page.document.querySelector(css);
  page.$$ = (css) => [...page.document.querySelectorAll(css)];
  page.click = (el) => el.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  return page;
}

const visible = (page) => page.$$('#main > .view.on').map((v) => v.id);
const marked = (page) => page.$$('[data-view].on').map((t) => t.dataset.view);
const facts = (page) => page.$$('#view-game .game-fact').map((f) => [text(f.querySelector('span')), text(f.querySelector('b'))]);

test('a store page: banner, main column, requirements, buy box and the open-source block', async () => {
  const page = await gamePage();
  page.g('show("store")');
  page.click(page.$('#discover .tile[data-id="rogue"]'));
  assert.deepEqual(visible(page), ['view-game']);
  assert.deepEqual(marked(page), ['store'], 'the tab marks stay');
  assert.equal(page.g('gameOpen'), 'rogue');

  assert.equal(page.$('#view-game .game-banner-img').getAttribute('src'), 'https://img.test/rogue.jpg');
  const main = page.$('#game-main');
  assert.equal(text(main.querySelector('.game-back')), '← Back to the store');
  assert.equal(text(main.querySelector('h1')), 'PIXEL DUNGEON');
  assert.equal(text(main.querySelector('.game-tagline')), 'Down you go.');
  assert.deepEqual(page.$$('#game-main .game-shot').map((i) => i.getAttribute('src')),
    ['https://img.test/1.jpg', 'https://img.test/2.jpg', 'data:image/png;base64,AAAA'], 'a script address is no screenshot');
  assert.ok(page.$$('#game-main .game-shot').every((i) => i.classList.contains('zoomable')));
  assert.deepEqual(page.$$('#game-main .tag-chip').map((c) => [c.dataset.act, c.dataset.tag]),
    [['tag', 'Roguelike'], ['tag', 'RPG'], ['tag', 'Open Source']]);
  assert.deepEqual(page.$$('#game-main h2').map(text), ['About', 'System requirements', 'More like this', 'Achievements · 1'],
    'the achievements section after the rest of the main column');
  assert.equal(page.$('#game-main .game-desc').textContent, 'Line one.\nLine two.');
  assert.deepEqual(page.$$('#game-main .game-features li').map(text), ['Permadeath', 'Runs anywhere']);
  assert.deepEqual(page.$$('#game-main .game-req tr').map((r) => [text(r.cells[0]), text(r.cells[1])]),
    [['OS', 'Windows 10'], ['Processor', 'Any'], ['Memory', '1 GB'], ['Graphics', ''], ['Storage', '100 MB']]);

  const buy = page.$('#view-game .game-buy');
  assert.equal(text(buy.querySelector('.eyebrow')), 'Free to play');
  assert.equal(text(buy.querySelector('.game-price')), 'Free');
  const action = buy.querySelector('.btn');
  assert.deepEqual([text(action), action.dataset.act, action.classList.contains('wide')], ['Install', 'install', true]);
  assert.equal(buy.querySelector('#used').innerHTML, '', 'no used copies before purchases exist');
  assert.deepEqual(facts(page), [['Developer', 'Watabou'], ['Release', page.g('dateText("2020-03-01")')],
    ['Download', '45 MB'], ['Platform', 'Windows'], ['Tags', 'Roguelike, RPG, Open Source']]);
  const links = [...buy.querySelectorAll('[data-act="site"]')].map((b) => [text(b), b.dataset.url]);
  assert.deepEqual(links, [['Website', 'https://rogue.test/'], ['Source code', 'https://code.test/rogue']]);
  assert.equal(text(buy.querySelector('.game-oss .game-note')),
    'Open source (GPL-3.0-or-later). Made by Watabou and shared free; Halcyon downloads it from the official release.');
  assert.equal(buy.querySelector('.warn'), null);

  // Website and Source code go to the host's link opener.
  page.click(buy.querySelector('[data-act="site"]'));
  await settle();
  assert.deepEqual(plain(page.calls.filter((c) => c.name === 'open_url').map((c) => c.args)), [{ url: 'https://rogue.test/' }]);
});

test('the buy box follows the game: no website, disc or open-source blocks unless the game has them', async () => {
  const disc = Object.assign({}, paid, { id: 'disc', title: 'Disc', price: free, website: 'javascript:alert(1)',
    requires_disc: { name: 'The Original (NTSC-U)' } });
  const pre = Object.assign({}, paid, { id: 'pre', title: 'Pre', status: 'preorder', release_date: '2027-02-05' });
  const page = await gamePage({ games: [rogue, paid, disc, pre] });
  const buyOf = (id) => {
    page.g(`openGame(${JSON.stringify(id)})`);
    return page.$('#view-game .game-buy');
  };
  let buy = buyOf('paid');
  assert.equal(text(buy.querySelector('.eyebrow')), 'Buy');
  assert.equal(text(buy.querySelector('.game-price')), '$9.99 USD');
  assert.equal(text(buy.querySelector('.btn')), 'Buy · $9.99 USD');
  assert.equal(buy.querySelectorAll('[data-act="site"], .game-note, .game-oss').length, 0);
  assert.deepEqual(facts(page).map((f) => f[0]), ['Developer', 'Release', 'Download', 'Platform', 'Tags']);
  assert.deepEqual(page.$$('#game-main .game-req td').map(text), ['', '', '', '', ''], 'absent values are empty');
  assert.equal(page.$('#game-main .game-features'), null);

  buy = buyOf('disc');
  assert.equal(buy.querySelector('[data-act="site"]'), null, 'only a web address makes a Website button');
  assert.equal(text(buy.querySelector('.game-note.warn')),
    'You need your own copy of The Original (NTSC-U). No game data is included; Halcyon checks your disc image before installing.');
  assert.equal(text(buyOf('pre').querySelector('.eyebrow')), 'Pre-purchase');

  // An id the catalog does not hold leaves the view as it was.
  const before = page.$('#view-game').innerHTML;
  page.g('openGame("gone")');
  assert.equal(page.$('#view-game').innerHTML, before);
  assert.equal(page.g('gameOpen'), 'pre');
});

test('hostile texts from the catalog and the service show as text', async () => {
  const evil = '<img src=x onerror="window.hit=1">\n<b>bold</b>';
  const bad = Object.assign({}, rogue, { id: 'bad', title: '<i>t</i>', tagline: evil, description: evil,
    features: [evil], tags: ['"><img src=x onerror="window.hit=1">', 'Roguelike'], developer: evil, license: evil,
    requirements: { os: evil, cpu: 7 }, requires_disc: { name: evil }, cover: 'javascript:alert(1)', source: 'data:image/png,x' });
  const badGog = Object.assign({}, witcher, { id: 'gog-bad', title: 'Bad', discount: evil, base_price: evil, publisher: evil,
    gog: { id: '../1?x=<b>', url: 'javascript:alert(1)' } });
  const page = await gamePage({ games: [bad, paid], gog: [badGog],
    details: () => ({ status: 200, body: JSON.stringify({ description: evil, size_mb: 12 }) }) });
  page.g('openGame("bad")');
  const view = page.$('#view-game');
  // Nothing the texts carry became an element.
  const injected = () => view.querySelectorAll('[onerror], i').length +
    [...view.querySelectorAll('*')].filter((el) => el.textContent === 'bold').length;
  assert.equal(injected(), 0);
  assert.equal(page.$('.game-desc').textContent, evil);
  assert.equal(text(page.$('h1')), '<I>T</I>');
  assert.deepEqual(page.$$('#game-main .tag-chip').map((c) => c.dataset.tag), ['"><img src=x onerror="window.hit=1">', 'Roguelike']);
  assert.equal(page.$('.game-req td').textContent, evil);
  assert.equal(page.$$('.game-req td')[1].textContent, '', 'a value that is not text shows empty');
  assert.ok(page.$('.game-banner-img').getAttribute('src').startsWith('data:image/svg+xml'), 'a script cover gives the letter cover');
  assert.equal(page.$('.game-oss [data-act="site"]'), null, 'an image is no source address');

  page.g('openGame("gog-bad")');
  await settle();
  assert.deepEqual(page.asked, ['../1?x=<b>'], 'the GOG id stays one path segment');
  assert.equal(page.requests.at(-1).url, 'https://store.test/gog/..%2F1%3Fx%3D%3Cb%3E');
  assert.equal(page.$('#gog-desc').textContent, evil);
  assert.equal(page.$('#view-game .game-buy .btn').dataset.url, '', 'a script address is no GOG link');
  assert.equal(injected(), 0);
  assert.equal(page.g('window.hit'), undefined);
});

test('a GOG page: eyebrow with the discount, struck base price, details; the description fetched once and kept', async () => {
  let answer = () => ({ status: 200, body: JSON.stringify({ description: 'First.\nSecond.', size_mb: 49800 }) });
  const page = await gamePage({ details: () => answer() });
  page.g('show("store")');
  page.click(page.$('#discover .tile[data-id="gog-1"]'));
  assert.deepEqual(visible(page), ['view-game']);
  assert.equal(page.g('gameOpen'), 'gog-1');
  const buy = page.$('#view-game .game-buy');
  assert.equal(text(buy.querySelector('.eyebrow')), 'Sold by GOG.com · -75%');
  assert.equal(text(buy.querySelector('.game-price s')), '$39.99');
  assert.equal(text(buy.querySelector('.game-price')), '$39.99 $9.99');
  const action = buy.querySelector('.btn');
  assert.deepEqual([action.dataset.act, action.dataset.url], ['site', 'https://www.gog.com/en/game/witcher']);
  const reviews = page.g('(64213).toLocaleString()');
  assert.deepEqual(facts(page), [['Developer', 'CDPR'], ['Publisher', 'CDPR Pub'], ['Release', page.g('dateText("2016-08-30")')],
    ['GOG rating', `4.8 / 5 (${reviews} reviews)`], ['Download', '…'], ['Platform', 'Windows · DRM-free']]);
  assert.equal(text(page.$('#gog-desc')), 'Loading…');
  assert.deepEqual(page.$$('#game-main .game-features li').map(text), ['Cloud saves']);
  assert.equal(text(buy.querySelector('.game-note')), "You buy and download this game on GOG.com, and it's yours DRM-free. " +
    "Once it's installed, add it to Halcyon to track playtime and achievements and show friends what you're playing.");
  assert.equal(buy.querySelector('[data-act="add-local"]').textContent, 'Add it from this PC');
  assert.equal(page.$('.game-ach'), null, 'no achievements section on a GOG page');

  await settle();
  assert.equal(page.$('#gog-desc').textContent, 'First.\nSecond.');
  assert.equal(text(page.$('#gog-size')), '49.8 GB');
  assert.deepEqual(page.asked, ['1207664663']);

  // Opened again: at once, without a request.
  answer = () => { throw new Error('asked twice'); };
  page.g('show("store"); openGame("gog-1")');
  assert.equal(page.$('#gog-desc').textContent, 'First.\nSecond.');
  assert.equal(text(page.$('#gog-size')), '49.8 GB');
  await settle();
  assert.deepEqual(page.asked, ['1207664663']);

  // A GOG entry without a discount or rating.
  page.g('openGame("gog-2")');
  assert.equal(text(page.$('.game-buy .eyebrow')), 'Sold by GOG.com');
  assert.equal(page.$('.game-buy .game-price s'), null);
  assert.deepEqual(facts(page).map((f) => f[0]), ['Developer', 'Download', 'Platform']);
});

test('the GOG size text', async () => {
  const page = await gamePage();
  const cases = [[undefined, 'See GOG'], [null, 'See GOG'], [0, 'See GOG'], ['x', 'See GOG'], [-5, 'See GOG'],
    [1, '1 MB'], [999, '999 MB'], [1000, '1.0 GB'], [12345, '12.3 GB']];
  for (const [mb, want] of cases) assert.equal(page.g(`gogSize(${JSON.stringify(mb)})`), want, String(mb));
});

test('GOG details: a failure is shown and retried; JSON without a description is kept as details without text', async () => {
  const answers = [
    () => { throw new TypeError('Load failed'); },
    () => ({ status: 500, body: '{"error":"down"}' }),
    () => ({ status: 200, body: 'not json' }),
    () => ({ status: 200, body: '{"description":"   "}' }),
  ];
  const page = await gamePage({ details: () => answers.shift()() });
  for (let i = 0; i < 3; i++) {
    page.g('openGame("gog-1")');
    await settle();
    assert.equal(text(page.$('#gog-desc')), "Couldn't load the description.", 'attempt ' + i);
    assert.equal(text(page.$('#gog-size')), '…');
    assert.equal(page.g('game("gog-1").details'), undefined);
  }
  page.g('openGame("gog-1")');
  await settle();
  assert.equal(text(page.$('#gog-desc')), 'No description.');
  assert.equal(text(page.$('#gog-size')), 'See GOG');
  page.g('openGame("gog-1")');
  await settle();
  assert.equal(text(page.$('#gog-desc')), 'No description.');
  assert.equal(page.asked.length, 4, 'kept once answered');
});

test('GOG details arriving late are written only into a page still showing', async () => {
  const waiting = [];
  const page = await gamePage({ details: (id) => new Promise((resolve) => waiting.push({ id, resolve })) });
  const answer = (i, desc) => waiting[i].resolve({ status: 200, body: JSON.stringify({ description: desc, size_mb: 500 }) });

  // Opened again while the answer is on its way: one request fills the new page.
  page.g('openGame("gog-1")');
  await settle();
  const first = page.$('#gog-desc');
  page.g('rerender()');
  await settle();
  assert.notEqual(page.$('#gog-desc'), first);
  assert.equal(waiting.length, 1);
  answer(0, 'Arrived.');
  await settle();
  assert.equal(page.$('#gog-desc').textContent, 'Arrived.');
  assert.equal(text(page.$('#gog-size')), '500 MB');
  assert.equal(first.textContent, 'Loading…', 'the page written over is left alone');

  // Another page opened meanwhile keeps its own texts.
  page.g('openGame("gog-2")');
  await settle();
  page.g('openGame("rogue")');
  const store = page.$('#view-game').innerHTML;
  answer(1, 'Late.');
  await settle();
  assert.equal(page.$('#view-game').innerHTML, store);
  assert.equal(page.g('game("gog-2").details.description'), 'Late.', 'the answer is still kept');
});

test('"More like this" shows at most four similar entries, and no heading without any', async () => {
  const many = ['a', 'b', 'c', 'd', 'e', 'f'].map((c) => Object.assign({}, paid, { id: 'p-' + c, title: 'P ' + c, tags: ['Platformer'] }));
  const alone = Object.assign({}, paid, { id: 'alone', title: 'Alone', tags: ['Knitting'] });
  const page = await gamePage({ games: [rogue, paid, alone, ...many] });
  page.g('openGame("paid")');
  const heads = page.$$('#game-main h2').map(text);
  assert.ok(heads.includes('More like this'));
  const like = page.$$('#game-main .game-like .tile').map((t) => t.dataset.id);
  assert.equal(like.length, 4);
  assert.deepEqual(like, plain(page.g('similar(game("paid")).map((g) => g.id)')));
  assert.ok(!like.includes('paid'));
  page.click(page.$(`#game-main .game-like .tile[data-id="${like[1]}"]`));
  assert.equal(page.g('gameOpen'), like[1], 'a tile opens its page');
  page.g('openGame("alone")');
  assert.ok(!page.$$('#game-main h2').map(text).includes('More like this'));
  assert.equal(page.$('.game-like'), null);
});

test('Back, the tag chips, the hero View and the library Store page lead between store and game pages', async () => {
  const page = await gamePage({ installed: { rogue: { id: 'rogue', version: '1', exe: 'x', size_bytes: 1, dir: '/g/r' } } });
  page.g('show("library"); libSelected = "rogue"; renderLibrary()');
  page.click(page.$('#lib-detail [data-act="page"]'));
  assert.deepEqual(visible(page), ['view-game']);
  assert.deepEqual(marked(page), ['library']);
  page.click(page.$('#game-main .game-back'));
  assert.deepEqual(visible(page), ['view-store']);
  assert.deepEqual(marked(page), ['store']);

  page.click(page.$('#hero [data-act="page"]'));
  assert.equal(page.g('gameOpen'), 'rogue');
  page.click(page.$('#game-main .tag-chip[data-tag="RPG"]'));
  assert.deepEqual(visible(page), ['view-store']);
  assert.equal(page.g('browse.tag'), 'RPG');
});

test('rerender opens the shown entry again; Install on the page turns its button into Installing…', async () => {
  const page = await gamePage({ commands: { install_game: () => new Promise(() => {}) } });
  page.g('rerender()');
  assert.deepEqual(visible(page), ['view-store'], 'nothing shown yet');
  page.g('openGame("rogue")');
  const before = page.$('#game-main');
  page.g('rerender()');
  assert.notEqual(page.$('#game-main'), before, 'written again');
  assert.equal(page.g('gameOpen'), 'rogue');
  assert.equal(page.$$('.game-ach').length, 1);

  page.click(page.$('.game-buy [data-act="install"]'));
  await settle();
  assert.equal(page.$('#install-ask').hidden, false);
  page.click(page.$('#ia-install'));
  await settle();
  assert.deepEqual(visible(page), ['view-game']);
  assert.equal(page.g('gameOpen'), 'rogue');
  assert.equal(text(page.$('.game-buy .btn')), 'Installing…');
  assert.equal(page.calls.filter((c) => c.name === 'install_game').length, 1);

  // A rerender of another view leaves the game page's entry for next time.
  page.g('show("library"); rerender(); show("store"); openGame("paid")');
  assert.equal(page.g('gameOpen'), 'paid');
});

test('the lightbox: a screenshot opens it, a click on the layer or the image closes it', async () => {
  const page = await gamePage();
  page.g('openGame("rogue")');
  const shots = page.$$('#game-main .game-shot');
  page.click(shots[1]);
  const layer = page.$('#lightbox');
  assert.ok(layer, 'opened');
  assert.equal(layer.parentElement, page.document.body);
  assert.equal(layer.querySelector('img').getAttribute('src'), 'https://img.test/2.jpg');
  page.click(layer);
  assert.equal(page.$('#lightbox'), null);

  page.click(shots[0]);
  page.click(page.$('#lightbox img'));
  assert.equal(page.$('#lightbox'), null, 'the image itself closes it too');
  assert.deepEqual(visible(page), ['view-game'], 'the page stays');

  page.click(shots[2]);
  page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(page.$('#lightbox'), null);

  // A tile cover is no screenshot.
  page.click(page.$('.game-banner-img'));
  assert.equal(page.$('#lightbox'), null);
});

test('a screenshot that fails to load is dropped; a banner that fails gets the letter cover', async () => {
  const page = await gamePage();
  page.g('openGame("rogue")');
  const shot = page.$('#game-main .game-shot');
  shot.dispatchEvent(new page.window.Event('error'));
  assert.equal(shot.isConnected, false);
  assert.equal(page.$$('#game-main .game-shot').length, 2);
  const banner = page.$('.game-banner-img');
  banner.dispatchEvent(new page.window.Event('error'));
  assert.equal(banner.getAttribute('src'), page.g('letterCover("Pixel Dungeon")'));
});
