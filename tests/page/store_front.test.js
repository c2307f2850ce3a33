'use strict';
// The Store view and its recommendation model: signals, jitter, taste, the
// shelves, tiles, Browse with its chips, sorts and the GOG search.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));
const DAY = 86400000;
// The harness clock starts at 2025-01-15 12:00 UTC.
const daysAgo = (n) => {
  const d = new Date(Date.UTC(2025, 0, 15, 12) - n * DAY);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};
const free = { amount: '0', currency: 'USD' };

function entry(id, fields) {
  return Object.assign({ id, title: id[0].toUpperCase() + id.slice(1), developer: 'Dev ' + id, tagline: '', price: free,
    status: 'available', release_date: '2020-01-01', tags: [], cover: 'https://img.test/' + id + '.jpg' }, fields);
}

// A page over `games`, with the store service answering `answer(url, init)`
// (default: nothing reachable). `owned` ids are owned through the social
// layer's extension of `owns`, as an account's purchases would be.
async function storePage(games, { answer, owned = [], featured, installed = {} } = {}) {
  const page = loadPage({
    commands: {
      fetch_catalog: () => plain({ featured, games }),
      get_state: () => ({ settings: { install_dir: '/g', token: '' }, installed: plain(installed), busy: [] }),
    },
    fetch: answer,
    between: `const ownedForTest = new Set(${JSON.stringify(owned)});
              extend('owns', (base, g) => base || (!!g && ownedForTest.has(g.id)));`,
  });
  await page.g('catalogReady');
  await settle();
  return page;
}

const shelfTitles = (page) => [...page.document.querySelectorAll('#discover .shelf h2')].map(text);
const shelfIds = (page, n) => [...page.document.querySelectorAll('#discover .shelf')[n].querySelectorAll('.tile')]
  .map((t) => t.dataset.id);
const gridIds = (page) => [...page.document.querySelectorAll('#store-grid .tile')].map((t) => t.dataset.id);
const recRows = (page) => plain(page.g('recommend().list.map((r) => [r.game.id, r.why])'));

test('dayJitter is 32-bit FNV-1a over the id and the local date, divided by 2^32', async () => {
  const page = await storePage([]);
  // By hand: FNV-1a of "skylarkWed Jan 15 2025" is 3961274026.
  assert.equal(page.g('dayJitter("skylark")'), 3961274026 / 4294967296);
  assert.equal(page.g('dayJitter("skylark")'), page.g(`dayJitter("skylark", ${Date.UTC(2025, 0, 15, 23)})`));
  assert.notEqual(page.g('dayJitter("skylark")'), page.g(`dayJitter("skylark", ${Date.UTC(2025, 0, 16, 12)})`));
  for (const id of ['a', 'skylark-demo', 'x'.repeat(300), '']) {
    const v = page.g(`dayJitter(${JSON.stringify(id)})`);
    assert.ok(v >= 0 && v < 1, id);
  }
});

test('the first shelf\'s order shifts from one local day to the next, not within a day', async () => {
  const games = 'abcdefgh'.split('').map((c) => entry('game-' + c, { tags: ['Puzzle'] }));
  const page = await storePage(games);
  assert.equal(shelfTitles(page)[0], 'Start here');
  const first = shelfIds(page, 0);
  assert.equal(first.length, 8);
  page.clock.advance(10 * 3600 * 1000);  // 22:00, the same day
  page.g('renderStore()');
  assert.deepEqual(shelfIds(page, 0), first);
  page.clock.advance(4 * 3600 * 1000);  // the next morning
  page.g('renderStore()');
  const next = shelfIds(page, 0);
  assert.notDeepEqual(next, first);
  assert.deepEqual([...next].sort(), [...first].sort());
});

test('recommend without taste or signals: fresh games, the featured bonus, the jitter; why-texts in rule order', async () => {
  const games = [
    entry('skylark', { price: { amount: '9.99', currency: 'USD' }, status: 'preorder', release_date: '2027-02-05',
      tags: ['Platformer', 'Action', 'Indie'] }),
    entry('skylark-demo', { release_date: daysAgo(10), tags: ['Demo', 'Free', 'Platformer', 'Action'] }),
    entry('rogue', { tags: ['Free', 'Open Source', 'Roguelike', 'RPG', 'Pixel Art'] }),
    entry('kart', { release_date: daysAgo(44), tags: ['Racing'] }),
    entry('old-kart', { release_date: daysAgo(46), tags: ['Racing', 'Kart'] }),
    entry('bare', { tags: [] }),
    entry('puzzle', { price: { amount: '4.99', currency: 'USD' }, tags: ['Puzzle'] }),
  ];
  const page = await storePage(games, { featured: 'skylark' });
  const rows = new Map(recRows(page));
  assert.equal(page.g('recommend().personal'), false);
  assert.deepEqual(Object.fromEntries(rows), {
    skylark: 'Platformer · Action',
    'skylark-demo': 'New on Halcyon',
    rogue: 'Roguelike · RPG',
    kart: 'New on Halcyon',
    'old-kart': 'Racing · Kart',
    bare: '',
    puzzle: 'Puzzle',
  });
  // Fresh games (0.05) and the featured game (0.08) lead; the rest follow the jitter.
  const order = recRows(page).map((r) => r[0]);
  assert.deepEqual(order.slice(0, 3), ['skylark', ...['skylark-demo', 'kart'].sort((a, b) =>
    page.g(`dayJitter(${JSON.stringify(b)})`) - page.g(`dayJitter(${JSON.stringify(a)})`))]);
  const tiles = page.document.querySelectorAll('#discover .shelf')[0].querySelectorAll('.tile');
  assert.deepEqual([...tiles].map((t) => t.dataset.id), order);
  assert.equal(text(tiles[1].querySelector('.tile-why')), 'New on Halcyon');
  assert.equal(text(page.document.querySelector('#discover .shelf .shelf-sub')), 'Our picks to get you going');
});

test('recommend leaves out what the player has, and explains picks from their taste', async () => {
  const games = [
    entry('skylark', { price: { amount: '9.99', currency: 'USD' }, tags: ['Platformer', 'Indie'] }),
    entry('skylark-demo', { tags: ['Demo', 'Platformer'] }),
    entry('paid', { price: { amount: '4.99', currency: 'USD' }, tags: ['Puzzle'] }),
    entry('rogue', { tags: ['Roguelike', 'Indie', 'Dungeon Crawler'] }),
    entry('crawler', { tags: ['Dungeon Crawler', 'RPG'] }),
    entry('indie', { tags: ['Indie', 'Platformer'] }),
    entry('racer', { tags: ['Racing'] }),
    entry('liked', { tags: ['Racing'] }),
    entry('installed', { tags: ['Roguelike'] }),
  ];
  // Before anything is owned or played, the demo is a candidate.
  let page = await storePage(games);
  assert.ok(recRows(page).some((r) => r[0] === 'skylark-demo'));

  page = await storePage(games, { owned: ['skylark', 'paid'], installed: { installed: { id: 'installed', version: '1' } } });
  page.g(`playLog = { rogue: { s: 7200, n: 1, days: [] } };
          disc = { popular: [], trending: [], owned: [], also: [{ game: 'liked', n: 5 }, { game: 'racer', n: 1 }] };`);
  const rows = new Map(recRows(page));
  assert.equal(page.g('recommend().personal'), true);
  for (const id of ['skylark', 'skylark-demo', 'paid', 'rogue', 'installed']) assert.ok(!rows.has(id), id);
  assert.equal(rows.get('liked'), 'Players like you play this');
  assert.equal(rows.get('crawler'), 'Because you play Rogue');
  assert.equal(rows.get('indie'), 'Matches what you play', 'no telling tag shared with a game played or installed');
  assert.equal(rows.get('racer'), 'Racing', 'co 0.2: not players like you');
  page.g('renderStore()');
  assert.equal(shelfTitles(page)[0], 'Recommended for you');
  // The account's recorded time counts as well as the play log's.
  page.g(`playLog = {}; me = { user: { username: 'p' }, stats: { playtime: [{ game: 'crawler', seconds: 60 }] } };`);
  assert.ok(!new Map(recRows(page)).has('crawler'));
  assert.equal(page.g('playedSeconds("crawler")'), 60);
  assert.equal(page.g('playedSeconds("nothing")'), 0);
});

test('the shelves: titles, subtitles and contents in order; an empty shelf is not shown', async () => {
  const gog = (id, fields) => Object.assign(entry(id, { tags: ['RPG'] }), { gog: { id: id.slice(4), url: 'https://gog.test/' + id, rank: 999 } }, fields);
  const games = [
    entry('a', { tags: ['RPG'], open_source: true }),
    entry('b', { tags: ['RPG'], open_source: true }),
    entry('c', { price: { amount: '5', currency: 'USD' }, tags: ['RPG'] }),
  ];
  const page = await storePage(games, {
    answer: (url) => {
      if (url.endsWith('/gog')) {
        return { status: 200, body: JSON.stringify({ games: [
          gog('gog-1', { gog: { id: '1', url: 'https://gog.test/1', rank: 3 }, discount: '-50%', base_price: '10', rating: 4.1 }),
          gog('gog-2', { gog: { id: '2', url: 'https://gog.test/2', rank: 1 } }),
          gog('gog-3', { discount: '-20%', base_price: '5', rating: 4.8 }),
          gog('gog-4', { gog: { id: '4', url: 'https://gog.test/4', rank: 2 }, title: 'C' }),
        ] }) };
      }
      if (url.endsWith('/discover')) {
        return { status: 200, body: JSON.stringify({ popular: [{ game: 'b', players: 3, seconds: 100 }],
          trending: [{ game: 'c', players: 2 }, { game: 'a', players: 1 }], owned: [], also: [] }) };
      }
      return { status: 404, body: '{}' };
    },
  });
  assert.deepEqual(shelfTitles(page), ['Start here', 'Popular on Halcyon', 'Trending this week', 'From GOG.com',
    'On sale at GOG', 'Free and open source']);
  const subs = [...page.document.querySelectorAll('#discover .shelf')].map((s) => {
    const sub = s.querySelector('.shelf-sub');
    return sub ? text(sub) : null;
  });
  assert.deepEqual(subs, ['Our picks to get you going', 'Most played by everyone', null, 'DRM-free bestsellers, sold by GOG',
    null, 'Free forever, made by their communities']);
  assert.deepEqual(shelfIds(page, 1), ['b', 'a', 'c']);
  assert.deepEqual(shelfIds(page, 2), ['c', 'a']);
  assert.deepEqual(shelfIds(page, 3), ['gog-2', 'gog-1'], 'ranked only, by rank; gog-4 shares a store title');
  assert.deepEqual(shelfIds(page, 4), ['gog-3', 'gog-1'], 'discounted, best rated first');
  assert.deepEqual(shelfIds(page, 5), ['b', 'a']);

  // Personal: GOG picks by taste and rating; nothing trending hides that shelf.
  page.g(`playLog = { c: { s: 3600 } }; disc = { popular: [], trending: [], owned: [], also: [] }; renderStore();`);
  assert.deepEqual(shelfTitles(page), ['Recommended for you', 'Popular on Halcyon', 'From GOG.com', 'On sale at GOG',
    'Free and open source']);
  assert.equal(text(page.document.querySelectorAll('#discover .shelf')[2].querySelector('.shelf-sub')),
    'DRM-free, picked from what you play');
  assert.deepEqual([...shelfIds(page, 2)].sort(), ['gog-1', 'gog-2', 'gog-3']);

  // The hero: the first entry without a featured game; "Featured"; capitals.
  const hero = page.document.getElementById('hero');
  assert.equal(text(hero.querySelector('.eyebrow')), 'Featured');
  assert.equal(text(hero.querySelector('h1')), 'A');
  assert.deepEqual([...hero.querySelectorAll('.hero-actions .btn')].map(text), ['Install', 'View']);
});

test('the hero of a pre-order: logo, figure, "Coming" and the date, the big action button', async () => {
  const page = await storePage([
    entry('other'),
    entry('skylark', { title: 'Skylark', tagline: 'Fly.', status: 'preorder', release_date: '2027-02-05',
      price: { amount: '9.99', currency: 'USD' }, logo: 'https://img.test/logo.png', hero_figure: 'https://img.test/fig.png' }),
  ], { featured: 'skylark' });
  const hero = page.document.getElementById('hero');
  assert.equal(text(hero.querySelector('.eyebrow')), 'Coming ' + page.g('dateText("2027-02-05")'));
  assert.equal(text(hero.querySelector('h1')), 'SKYLARK');
  assert.equal(text(hero.querySelector('.hero-tagline')), 'Fly.');
  assert.equal(hero.querySelector('.hero-logo').getAttribute('src'), 'https://img.test/logo.png');
  assert.equal(hero.querySelector('.hero-figure').getAttribute('src'), 'https://img.test/fig.png');
  const buy = hero.querySelector('.hero-actions .btn.big');
  assert.equal(text(buy), 'Pre-purchase · $9.99 USD');
  assert.equal(buy.dataset.act, 'buy');
  // A re-render with nothing changed keeps the hero's elements (and their animations).
  const before = hero.firstChild;
  page.g('renderStore()');
  assert.equal(hero.firstChild, before);
});

test('tiles: the pill rules in order, and hostile catalog text and addresses stay inert', async () => {
  const gogEntry = { id: 'gog-9', title: 'G', developer: 'GD', gog: { id: '9', url: 'https://gog.test/9', rank: 1 },
    price: { amount: '4.99' }, base_price: '9.99', discount: '-50%' };
  const page = await storePage([], { owned: ['bought'] });
  const tile = (g, why) => {
    const box = page.document.createElement('div');
    box.innerHTML = page.g('tile')(g, why);
    return box.firstChild;
  };
  const pills = (g) => [...tile(g).querySelector('.tile-pills').children].map(text).join(' ');
  const cases = [
    ['GOG, discounted', gogEntry, 'GOG -50% $4.99'],
    ['GOG, free', Object.assign({}, gogEntry, { discount: '', price: { amount: '0' } }), 'GOG Free on GOG'],
    ['owned and paid', entry('bought', { price: { amount: '9.99', currency: 'USD' }, status: 'preorder' }), 'Owned'],
    ['pre-order', entry('pre', { price: { amount: '9.99', currency: 'USD' }, status: 'preorder' }), 'Pre-purchase'],
    ['free', entry('free'), 'Free'],
    ['paid', entry('paid', { price: { amount: '9.99', currency: 'USD' } }), '$9.99 USD'],
  ];
  for (const [what, g, want] of cases) assert.equal(pills(g), want, what);
  const t = tile(entry('x', { developer: 'Maker' }), 'Because you play Y');
  assert.equal(t.dataset.act, 'page');
  assert.equal(text(t.querySelector('.tile-why')), 'Because you play Y');
  assert.equal(text(t.querySelector('.tile-dev')), 'Maker');
  assert.equal(tile(entry('x')).querySelector('.tile-why'), null);

  const evil = entry('evil', { title: '<img src=x onerror="alert(1)">', developer: '"><script>alert(2)</script>',
    cover: 'javascript:alert(3)', tags: ['<b>bold</b>', '<b>bold</b>'] });
  const bad = tile(evil);
  assert.equal(bad.querySelectorAll('script, [onerror], b').length, 0);
  assert.equal(text(bad.querySelector('.tile-title')), evil.title);
  assert.match(bad.querySelector('.tile-cover').getAttribute('src'), /^data:image\/svg\+xml;utf8,/);
  for (const cover of ['http://img.test/a.png', 'https://img.test/a.png', 'data:image/png;base64,AAAA']) {
    assert.equal(tile(entry('ok', { cover })).querySelector('.tile-cover').getAttribute('src'), cover);
  }
  for (const cover of ['data:text/html,<b>', ' vbscript:x', 'ftp://img.test/a', 42, null]) {
    assert.match(tile(entry('no', { cover })).querySelector('.tile-cover').getAttribute('src'), /^data:image\/svg/, String(cover));
  }
  // In the whole view as well: the hero and Browse of a catalog of one hostile entry.
  const whole = await storePage([Object.assign({}, evil, { logo: 'javascript:x', hero_figure: 'data:text/html,x' }),
    Object.assign({}, evil, { id: 'evil-2' })]);
  const view = whole.document.getElementById('view-store');
  assert.equal(view.querySelectorAll('script, [onerror], b, .hero-logo, .hero-figure').length, 0);
  assert.equal(text(whole.document.querySelector('#tag-chips')), '<b>bold</b>');
});

test('a cover that fails to load becomes the letter cover; a failed figure or logo goes', async () => {
  const page = await storePage([entry('skylark', { title: 'Sky Lark Three', logo: 'https://img.test/l.png',
    hero_figure: 'https://img.test/f.png' })], { featured: 'skylark' });
  const { document, window } = page;
  const fail = (img) => img.dispatchEvent(new window.Event('error'));
  const cover = document.querySelector('#store-grid .tile-cover');
  fail(cover);
  assert.match(cover.getAttribute('src'), /^data:image\/svg\+xml;utf8,/);
  assert.match(decodeURIComponent(cover.getAttribute('src')), />SL<\/text>/);
  fail(cover);  // a second failure changes nothing more
  assert.match(cover.getAttribute('src'), /^data:image\/svg/);
  fail(document.querySelector('.hero-bg'));
  assert.match(document.querySelector('.hero-bg').getAttribute('src'), /^data:image\/svg/);
  fail(document.querySelector('.hero-figure'));
  fail(document.querySelector('.hero-logo'));
  assert.equal(document.querySelectorAll('.hero-figure, .hero-logo').length, 0);
});

test('Browse chips: tags on more than one entry and the selected one, by count then name, at most 22', async () => {
  const games = [
    entry('a', { tags: ['RPG', 'Zed', 'alpha', 'Once'] }),
    entry('b', { tags: ['RPG', 'Zed', 'alpha'] }),
    entry('c', { tags: ['RPG', 'Beta', 'Beta'] }),
    entry('d', { tags: ['Beta'] }),
    entry('pc-local', { local: true, tags: ['RPG', 'Once'] }),
  ];
  for (let i = 0; i < 30; i++) games.push(entry('many' + i, { tags: ['T' + String(i).padStart(2, '0'), 'T' + String(i).padStart(2, '0')] }));
  games.push(...Array.from({ length: 30 }, (_, i) => entry('twin' + i, { tags: ['T' + String(i).padStart(2, '0')] })));
  const page = await storePage(games);
  const chips = () => [...page.document.querySelectorAll('#tag-chips .tag-chip')].map((c) => c.textContent + (c.classList.contains('on') ? '*' : ''));
  const t = (n) => Array.from({ length: n }, (_, i) => 'T' + String(i).padStart(2, '0'));
  const cases = [
    // RPG 3 (the game from this PC does not count); Beta 2 (twice on one entry
    // counts once), alpha, Zed and T00 to T29 2 each, in locale order; Once 1.
    [null, ['RPG', 'alpha', 'Beta', ...t(19)]],
    ['Beta', ['RPG', 'alpha', 'Beta*', ...t(19)]],
    ['Once', ['RPG', 'alpha', 'Beta', ...t(19)]],
  ];
  for (const [tag, want] of cases) {
    page.g(`browse.tag = ${JSON.stringify(tag)}; renderBrowse()`);
    assert.deepEqual(chips(), want, String(tag));
  }
  // A selected tag carried by one entry shows when there is room.
  page.g(`catalog.games = catalog.games.filter((g) => !g.id.startsWith('many') && !g.id.startsWith('twin'));
          browse.tag = 'Once'; renderBrowse()`);
  assert.deepEqual(chips(), ['RPG', 'alpha', 'Beta', 'Zed', 'Once*']);
  assert.deepEqual(gridIds(page), ['a']);
});

test('a chip filters Browse and a second click clears it; the Store view is shown', async () => {
  const page = await storePage([entry('a', { tags: ['RPG', 'X'] }), entry('b', { tags: ['RPG', 'X'] }), entry('c', { tags: ['Racing'] })]);
  const { document, window } = page;
  page.g("show('library')");
  const click = (el) => el.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  page.g("show('store')");
  click(document.querySelector('#tag-chips [data-tag="X"]'));
  assert.equal(page.g('browse.tag'), 'X');
  assert.deepEqual([...gridIds(page)].sort(), ['a', 'b']);
  assert.ok(document.querySelector('#tag-chips [data-tag="X"]').classList.contains('on'));
  page.g("show('library')");
  // A tag action from elsewhere (a game page) shows the store.
  const elsewhere = document.createElement('button');
  elsewhere.dataset.act = 'tag';
  elsewhere.dataset.tag = 'X';
  document.getElementById('view-library').appendChild(elsewhere);
  click(elsewhere);
  assert.equal(page.g('browse.tag'), null);
  assert.equal(page.g('visibleView()'), 'store');
  assert.equal(gridIds(page).length, 3);
});

test('Browse: search text over title, developer, tagline and tags; the four sorts, unknown as rec', async () => {
  const games = [
    entry('b-old', { title: 'banana', release_date: '2001-01-01', tags: ['Fruit'] }),
    entry('a-new', { title: 'Apple', release_date: '2024-12-01', developer: 'Orchard', tags: ['Fruit'] }),
    entry('no-date', { title: 'Cherry', release_date: undefined, tagline: 'Small and red' }),
    entry('popular', { title: 'Durian', release_date: '2010-05-05' }),
    entry('pc-1', { title: 'Apple Local', local: true }),
  ];
  const page = await storePage(games, {
    answer: (url) => (url.endsWith('/discover')
      ? { status: 200, body: JSON.stringify({ popular: [{ game: 'popular', players: 5, seconds: 10 }], trending: [], owned: [{ game: 'a-new', n: 1 }], also: [] }) }
      : { status: 500, body: '{}' }),
  });
  const { document, window } = page;
  const q = document.getElementById('browse-q');
  const sort = document.getElementById('browse-sort');
  const type = (v) => {
    q.value = v;
    q.dispatchEvent(new window.Event('input'));
  };
  const choose = (v) => {
    if (![...sort.options].some((o) => o.value === v)) sort.add(new window.Option(v, v));
    sort.value = v;
    sort.dispatchEvent(new window.Event('change'));
  };
  choose('az');
  assert.deepEqual(gridIds(page), ['a-new', 'b-old', 'no-date', 'popular'], 'locale order, ignoring case; no game from this PC');
  choose('new');
  assert.deepEqual(gridIds(page), ['a-new', 'popular', 'b-old', 'no-date'], 'latest first, no date last');
  choose('pop');
  assert.deepEqual(gridIds(page), ['popular', 'a-new', 'b-old', 'no-date']);
  choose('rec');
  const rec = gridIds(page);
  assert.deepEqual(rec, plain(page.g('recommend().list.map((r) => r.game.id)')));
  choose('bogus');
  assert.deepEqual(gridIds(page), rec);
  choose('az');
  for (const [typed, want] of [['ORCH', ['a-new']], ['red', ['no-date']], ['fruit', ['a-new', 'b-old']], ['ch', ['a-new', 'no-date']]]) {
    type(typed);
    assert.deepEqual(gridIds(page), want, typed);
  }
  type('zzzz');
  assert.equal(text(document.getElementById('store-grid')), 'No games match.');
  // The text and the sort survive a trip to another view.
  page.g("show('library'); show('store')");
  assert.equal(q.value, 'zzzz');
  assert.equal(sort.value, 'az');
  assert.equal(text(document.getElementById('store-grid')), 'No games match.');
});

test('the GOG search: 3 characters, 350 ms after the last change, once per text; new entries join Browse', async () => {
  const searches = [];
  let fail = false;
  const page = await storePage([entry('witcher-store', { title: 'The Witcher Store Game' })], {
    answer: (url) => {
      const m = /\/gog\?q=(.*)$/.exec(url);
      if (!m) return { status: 404, body: '{}' };
      searches.push(decodeURIComponent(m[1]));
      if (fail) return { status: 500, body: '{"error":"x"}' };
      return { status: 200, body: JSON.stringify({ games: [
        { id: 'gog-1', title: 'The Witcher 3', developer: 'CDPR', tags: ['RPG'], gog: { id: '1', url: 'https://gog.test/1', rank: 1 }, price: { amount: '9.99' } },
        { id: 'gog-2', title: 'THE WITCHER STORE GAME', gog: { id: '2', url: 'https://gog.test/2' }, price: { amount: '1' } },
        { id: 'witcher-store', title: 'Clash of ids', gog: { id: '3', url: 'https://gog.test/3' }, price: { amount: '1' } },
        'not an entry',
      ] }) };
    },
  });
  const { document, window } = page;
  const q = document.getElementById('browse-q');
  const type = async (v, ms) => {
    q.value = v;
    q.dispatchEvent(new window.Event('input'));
    page.clock.advance(ms);
    await settle();
  };
  await type('wi', 1000);
  assert.deepEqual(searches, [], 'two characters: no search');
  await type('wit', 100);
  await type('witc', 349);
  assert.deepEqual(searches, []);
  await type('Witch', 350);
  assert.deepEqual(searches, ['witch'], 'only the last text, lower-cased');
  assert.deepEqual(gridIds(page), ['witcher-store', 'gog-1']);
  assert.deepEqual(plain(page.g('gogGames.map((g) => g.id)')), ['gog-1']);
  await type('witch', 1000);
  page.g('renderBrowse()');
  page.clock.advance(1000);
  await settle();
  assert.deepEqual(searches, ['witch'], 'the same text is not searched again');
  // A failed search is not repeated until the text changes.
  fail = true;
  await type('witche', 400);
  await type('witche', 400);
  assert.deepEqual(searches, ['witch', 'witche']);
  fail = false;
  await type('witcher', 400);
  assert.equal(searches.length, 3);
});

test('loadDiscover sends the bearer only with a token; a failure keeps the signals', async () => {
  let answer = { status: 200, body: JSON.stringify({ popular: [{ game: 'a', players: 2, seconds: 7200 }], trending: [], owned: [{ game: 'a', n: 1 }], also: [] }) };
  const page = await storePage([entry('a'), entry('b')], { answer: (url) => (url.endsWith('/discover') ? answer : { status: 404, body: '{}' }) });
  const discovers = () => page.requests.filter((r) => r.url === 'https://store.test/discover');
  assert.equal(discovers().length, 1);
  assert.equal(discovers()[0].init.headers.Authorization, undefined);
  assert.deepEqual(plain(page.g('sig(game("a"))')), { players: 2, seconds: 7200, trend: 0, owned: 1, also: 0 });
  assert.equal(page.g('popScore(game("a"))'), 2 * 2 + 3 * 1 + Math.log(3));
  assert.deepEqual(shelfIds(page, 1), ['a', 'b'], 'the store was drawn again');
  page.g("state.settings.token = 'tok-1'");
  answer = { status: 500, body: '{"error":"down"}' };
  page.clock.advance(10 * 60 * 1000);
  await settle();
  assert.equal(discovers().length, 2);
  assert.equal(discovers()[1].init.headers.Authorization, 'Bearer tok-1');
  assert.equal(page.g('sig(game("a")).players'), 2, 'kept');
  answer = { status: 200, body: 'not json' };
  await page.g('loadDiscover()');
  assert.equal(page.g('sig(game("a")).players'), 2, 'kept');
});

test('loadGog: a list replaces the GOG entries; an empty list or a failure keeps them', async () => {
  let answer = { status: 200, body: JSON.stringify({ games: [{ id: 'gog-1', title: 'One', gog: { id: '1', url: 'https://gog.test/1', rank: 1 }, price: { amount: '1' } }] }) };
  const page = await storePage([entry('a')], { answer: (url) => (url.endsWith('/gog') ? answer : { status: 404, body: '{}' }) });
  const ids = () => plain(page.g('catalog.games.map((g) => g.id)'));
  assert.deepEqual(ids(), ['a', 'gog-1']);
  assert.deepEqual(shelfIds(page, shelfTitles(page).indexOf('From GOG.com')), ['gog-1']);
  for (answer of [{ status: 200, body: '{"games":[]}' }, { status: 503, body: '{"error":"x"}' }, { status: 200, body: '[' }]) {
    await page.g('loadGog()');
    assert.deepEqual(ids(), ['a', 'gog-1']);
  }
  assert.equal(page.g('gogPrice({ price: { amount: "0.00" } })'), 'Free on GOG');
  assert.equal(page.g('gogPrice({ price: { amount: "4.99" } })'), '$4.99');
});

test('similar: tag likeness plus a little popularity, GOG entries included, above 0.1, the first n', async () => {
  const page = await storePage([
    entry('base', { tags: ['RPG', 'Roguelike', 'Free'] }),
    entry('twin', { tags: ['RPG', 'Roguelike'] }),
    entry('half', { tags: ['RPG', 'Racing'] }),
    entry('other', { tags: ['Racing'] }),
    entry('pc-1', { local: true, tags: ['RPG', 'Roguelike'] }),
  ]);
  page.g(`catalog.games.push({ id: 'gog-5', title: 'G', tags: ['Roguelike'], gog: { id: '5', url: 'https://gog.test/5' }, price: { amount: '1' } })`);
  assert.deepEqual(plain(page.g('similar(game("base")).map((g) => g.id)')), ['twin', 'gog-5', 'half']);
  assert.deepEqual(plain(page.g('similar(game("base"), 1).map((g) => g.id)')), ['twin']);
});

test('shelf rows: arrows by scroll position, arrow clicks, and the wheel rules', async () => {
  const page = await storePage('abcdefghij'.split('').map((c) => entry('g-' + c)));
  const { document, window } = page;
  const row = document.querySelector('#discover .row');
  const strip = row.querySelector('.strip');
  const [left, right] = row.querySelectorAll('.row-arrow');
  const scrolls = [];
  let width = 1000;
  Object.defineProperty(strip, 'clientWidth', { get: () => width });
  Object.defineProperty(strip, 'scrollWidth', { get: () => 2600 });
  strip.scrollBy = (o) => scrolls.push(o);
  const at = (x) => {
    strip.scrollLeft = x;
    strip.dispatchEvent(new window.Event('scroll'));
    return [left.hidden, right.hidden];
  };
  assert.deepEqual(at(0), [true, false]);
  assert.deepEqual(at(7), [true, false]);
  assert.deepEqual(at(8), [false, false]);
  assert.deepEqual(at(1591), [false, false]);
  assert.deepEqual(at(1592), [false, true]);

  right.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  left.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.deepEqual(plain(scrolls.splice(0)), [{ left: 850, behavior: 'smooth' }, { left: -850, behavior: 'smooth' }]);

  const wheel = (x, deltaY, deltaX = 0) => {
    strip.scrollLeft = x;
    const ev = new window.WheelEvent('wheel', { deltaY, deltaX, bubbles: true, cancelable: true });
    strip.dispatchEvent(ev);
    const s = scrolls.splice(0);
    return ev.defaultPrevented ? Math.round(s[0].left * 1000) / 1000 : 'page';
  };
  const cases = [
    ['down in the middle', 500, 100, 0, 220],
    ['up in the middle', 500, -100, 0, -220],
    ['down at the right end: the page scrolls', 1598, 100, 0, 'page'],
    ['down 2 px from the end', 1597, 100, 0, 220],
    ['up at the left end: the page scrolls', 0, -100, 0, 'page'],
    ['down at the left end', 0, 100, 0, 220],
    ['mostly sideways: default', 500, 30, 40, 'page'],
    ['as much sideways as down: default', 500, 40, 40, 'page'],
  ];
  for (const [what, x, dy, dx, want] of cases) assert.equal(wheel(x, dy, dx), want, what);
  width = 2600;  // the strip no longer overflows
  assert.equal(wheel(0, 100), 'page', 'no overflow');
});
