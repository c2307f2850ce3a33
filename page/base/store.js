// The Store view: hero, shelves, Browse, tiles, GOG entries and the
// recommendation model.
//
// `catalog.games` holds three kinds of entries: store games from the catalog
// document, GOG entries (carrying `gog`, from `gogGames`) and games added from
// this PC (carrying `local`, built from the installed records). Every fetch of
// the catalog replaces the list whole, so `injectLocal` merges the page's own
// entries in again after each fetch, each `refreshState` and each change of
// `gogGames` or of a stored GOG cover.

// ---------------------------------------------------------------- state

let gogGames = [];            // the last GOG list, plus what GOG searches added
// Discovery signals from the store service, replaced whole by each /discover.
let disc = { popular: [], trending: [], owned: [], also: [] };
// The Browse shelf: search text, selected tag (null for none), sort.
const browse = { q: '', tag: null, sort: 'rec' };

// Tags that say nothing about taste, and tags so common they count less.
const GENERIC_TAGS = new Set(['Free', 'Open Source', 'Demo']);
const BROAD_TAGS = new Set(['Singleplayer', 'Multiplayer', 'Local Co-op', '2D', '3D', 'Family', 'Classic', 'Indie']);

const DAY_MS = 86400000;
const FRESH_DAYS = 45;
const UNRANKED = 999;
const GOG_SEARCH_WAIT = 350;
const collator = new Intl.Collator();

function storeGame(g) {
  return !!g && !g.gog && !g.local;
}

function storeGames() {
  return (catalog.games || []).filter(storeGame);
}

// A game's tags that are text; a catalog entry may carry anything.
function tagsOf(g) {
  return Array.isArray(g && g.tags) ? g.tags.filter((t) => typeof t === 'string') : [];
}

function lower(text) {
  return String(text == null ? '' : text).toLowerCase();
}

// GOG entries of a /gog answer that the page can show.
function gogEntries(data) {
  const list = data && Array.isArray(data.games) ? data.games : [];
  return list.filter((g) => g && typeof g === 'object' && typeof g.id === 'string' &&
    g.gog && typeof g.gog === 'object');
}

// ---------------------------------------------------------------- the catalog merge

// Rebuilds the GOG entries and the games added from this PC in the catalog.
function injectLocal() {
  if (!Array.isArray(catalog.games)) return;
  const storeGames = catalog.games.filter((g) => !g.gog && !g.local);
  const titles = new Set(storeGames.map((g) => String(g.title || '').toLowerCase()));
  const gog = (gogGames || []).filter((g) => !titles.has(String(g.title || '').toLowerCase()));
  const local = Object.values(state.installed || {}).filter((r) => r && r.local).map(localEntry);
  catalog.games = storeGames.concat(gog, local);
}

// The catalog entry of a game added from this PC, from its installed record.
function localEntry(rec) {
  const title = rec.title || rec.exe || '';
  return {
    id: rec.id,
    title,
    developer: 'On this PC',
    tagline: '',
    description: '',
    local: true,
    price: { amount: '0', currency: 'USD' },
    status: 'available',
    version: '',
    size_mb: 0,
    tags: [],
    cover: safeUrl(gogCovers[rec.id]) || letterCover(title),
    progress_reader: 'playtime',
    achievements: GENERIC_ACH,
  };
}

// A 640 × 360 cover with the title's initials on a gradient whose hue the
// title decides, so a title always gets the same colours.
function letterCover(title) {
  const text = String(title == null ? '' : title);
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.codePointAt(0)) % 360;
  const initials = text.split(/\s+/).filter(Boolean).slice(0, 2)
    .map((w) => Array.from(w)[0]).join('').toUpperCase().replace(/[<&>]/g, '');
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360">' +
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
    `<stop offset="0" stop-color="hsl(${h},55%,32%)"/>` +
    `<stop offset="1" stop-color="hsl(${(h + 50) % 360},60%,16%)"/>` +
    '</linearGradient></defs><rect width="640" height="360" fill="url(#g)"/>' +
    '<text x="320" y="215" text-anchor="middle" font-family="Segoe UI,Arial" font-weight="700" font-size="150" ' +
    `fill="rgba(255,255,255,.85)">${initials}</text></svg>`;
  return 'data:image/svg+xml;utf8,' + encodeURIComponent(svg);
}

// ---------------------------------------------------------------- GOG

async function loadGog() {
  let list;
  try {
    list = gogEntries(await getJson('/gog'));
  } catch {
    return;
  }
  if (!list.length) return;
  gogGames = list;
  injectLocal();
  rerender();
}

let gogSearchLast = null;   // the last text handed to the search
let gogSearchTimer = null;  // a search waiting its turn

function gogSearch(q) {
  if (q === gogSearchLast) return;
  gogSearchLast = q;
  clearTimeout(gogSearchTimer);
  gogSearchTimer = setTimeout(() => {
    gogSearchTimer = null;
    runSafely(gogSearchNow, q);
  }, GOG_SEARCH_WAIT);
}

async function gogSearchNow(q) {
  let found;
  try {
    found = gogEntries(await getJson('/gog?q=' + encodeURIComponent(q)));
  } catch {
    return;
  }
  const games = catalog.games || [];
  const ids = new Set(games.map((g) => g.id));
  const titles = new Set(games.map((g) => lower(g.title)));
  const fresh = [];
  for (const g of found) {
    if (ids.has(g.id) || titles.has(lower(g.title))) continue;
    ids.add(g.id);
    fresh.push(g);
  }
  if (!fresh.length || !Array.isArray(catalog.games)) return;
  gogGames.push(...fresh);
  catalog.games.push(...fresh);
  if (lower(browse.q) === q) renderBrowse();
}

function gogPrice(g) {
  const amount = g && g.price ? g.price.amount : 0;
  return Number(amount || 0) === 0 ? 'Free on GOG' : '$' + amount;
}

// ---------------------------------------------------------------- discovery

async function loadDiscover() {
  const t = token();
  let data;
  try {
    data = await getJson('/discover', t ? { Authorization: 'Bearer ' + t } : {});
  } catch {
    return;
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) return;
  const list = (v) => (Array.isArray(v) ? v.filter((r) => r && typeof r === 'object') : []);
  disc = { popular: list(data.popular), trending: list(data.trending), owned: list(data.owned), also: list(data.also) };
  if (visibleView() === 'store') renderStore();
}

// The signals by game id, rebuilt whenever `disc` is replaced.
let discIndex = { from: null, byId: new Map() };

function sig(g) {
  if (discIndex.from !== disc) {
    const byId = new Map();
    const row = (id) => {
      let r = byId.get(id);
      if (!r) byId.set(id, (r = { players: 0, seconds: 0, trend: 0, owned: 0, also: 0 }));
      return r;
    };
    const num = (v) => Number(v) || 0;
    for (const r of disc.popular || []) Object.assign(row(r.game), { players: num(r.players), seconds: num(r.seconds) });
    for (const r of disc.trending || []) row(r.game).trend = num(r.players);
    for (const r of disc.owned || []) row(r.game).owned = num(r.n);
    for (const r of disc.also || []) row(r.game).also = num(r.n);
    discIndex = { from: disc, byId };
  }
  return discIndex.byId.get(g && g.id) || { players: 0, seconds: 0, trend: 0, owned: 0, also: 0 };
}

// ---------------------------------------------------------------- the model

function tagW(tag) {
  return BROAD_TAGS.has(tag) ? 0.3 : 1;
}

function popScore(g) {
  const s = sig(g);
  return 2 * s.players + 3 * s.owned + Math.log(1 + s.seconds / 3600) + (g.id === catalog.featured ? 0.5 : 0);
}

// A number in [0, 1) fixed for one game on one local day: 32-bit FNV-1a
// over the id followed by the date as "Wed Jan 15 2025".
function dayJitter(id, now) {
  const text = String(id) + new Date(now == null ? Date.now() : now).toDateString();
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h / 4294967296;
}

// The account's recorded seconds by game, rebuilt when `me` changes.
let accountPlay = { from: null, byId: new Map() };

function playedSeconds(id) {
  const entry = playLog && Object.prototype.hasOwnProperty.call(playLog, id) ? playLog[id] : null;
  const local = (entry && Number(entry.s)) || 0;
  const rows = me && me.stats && Array.isArray(me.stats.playtime) ? me.stats.playtime : null;
  if (accountPlay.from !== rows) {
    const byId = new Map();
    for (const r of rows || []) if (r) byId.set(r.game, Math.max(byId.get(r.game) || 0, Number(r.seconds) || 0));
    accountPlay = { from: rows, byId };
  }
  return Math.max(local, accountPlay.byId.get(id) || 0, 0);
}

// Tag -> weight, from what the player plays, installs and owns.
function taste() {
  const t = new Map();
  for (const g of catalog.games || []) {
    if (g.local) continue;
    const seconds = playedSeconds(g.id);
    let w = seconds > 0 ? 1 + 2 * Math.log(1 + seconds / 3600) : 0;
    if (installed(g.id)) w += 1;
    if (!isFree(g) && owns(g)) w += 1.5;
    if (w === 0) continue;
    for (const tag of tagsOf(g)) {
      if (!GENERIC_TAGS.has(tag)) t.set(tag, (t.get(tag) || 0) + w * tagW(tag));
    }
  }
  return t;
}

const tasteNorms = new WeakMap();

function tagSim(t, g) {
  const tags = tagsOf(g).filter((x) => !GENERIC_TAGS.has(x));
  if (!tags.length) return 0;
  let norm = tasteNorms.get(t);
  if (norm === undefined) {
    let sum = 0;
    for (const w of t.values()) sum += w * w;
    norm = Math.sqrt(sum) || 1;
    tasteNorms.set(t, norm);
  }
  let len = 0;
  let dot = 0;
  for (const x of tags) {
    const w = tagW(x);
    len += w * w;
    dot += (t.get(x) || 0) * w;
  }
  return dot / (norm * Math.sqrt(len));
}

// Released within the last 45 days (counted from local midnight of the date).
function fresh(g) {
  if (!g.release_date || !released(g)) return 0;
  const days = (Date.now() - localDate(g.release_date).getTime()) / DAY_MS;
  return days < FRESH_DAYS ? 1 : 0;
}

// The tags that tell games apart: neither generic nor broad.
function telling(g) {
  return tagsOf(g).filter((x) => !GENERIC_TAGS.has(x) && !BROAD_TAGS.has(x));
}

// Why a candidate is recommended: the first rule that holds.
function whyText(g, m) {
  if (m.co > 0.3) return 'Players like you play this';
  if (m.personal && m.tag > 0.25) {
    const want = new Set(telling(g));
    let best = null;
    let bestShared = 0;
    for (const p of m.played) {
      const shared = telling(p).filter((x) => want.has(x)).length;
      if (shared > bestShared) {
        best = p;
        bestShared = shared;
      }
    }
    return best ? 'Because you play ' + best.title : 'Matches what you play';
  }
  if (m.tr > 0.3) return 'Trending this week';
  if (m.pop > 0.5) return 'Popular on Halcyon';
  if (fresh(g) === 1) return 'New on Halcyon';
  return tagsOf(g).filter((x) => !GENERIC_TAGS.has(x)).slice(0, 2).join(' · ');
}

// { personal, list: rows of { game (the entry), score, why } }, at most 10,
// with the taste it used.
function recommend() {
  const t = taste();
  const personal = t.size > 0;
  const games = storeGames();
  let maxPop = 1;
  let maxAlso = 1;
  let maxTr = 1;
  for (const g of games) {
    const s = sig(g);
    maxPop = Math.max(maxPop, popScore(g));
    maxAlso = Math.max(maxAlso, s.also);
    maxTr = Math.max(maxTr, s.trend);
  }
  const full = game('skylark');
  const ownsFull = !!full && owns(full);
  const played = games.filter((g) => installed(g.id) || playedSeconds(g.id) > 0);
  const rows = [];
  for (const g of games) {
    if (installed(g.id) || playedSeconds(g.id) > 0) continue;
    if (!isFree(g) && owns(g)) continue;
    if (g.id === 'skylark-demo' && ownsFull) continue;
    const s = sig(g);
    const m = {
      personal,
      played,
      tag: tagSim(t, g),
      co: s.also / maxAlso,
      pop: popScore(g) / maxPop,
      tr: s.trend / maxTr,
    };
    const score = (personal ? 0.45 * m.tag + 0.2 * m.co : 0) + 0.15 * m.pop + 0.1 * m.tr + 0.05 * fresh(g) +
      (g.id === catalog.featured ? 0.08 : 0) + 0.05 * dayJitter(g.id);
    rows.push({ game: g, score, why: whyText(g, m) });
  }
  rows.sort((a, b) => b.score - a.score);
  return { personal, list: rows.slice(0, 10), taste: t };
}

// Entries like g (GOG entries included), most alike first.
function similar(g, n = 4) {
  const t = new Map();
  for (const x of tagsOf(g)) if (!GENERIC_TAGS.has(x)) t.set(x, 1);
  const all = (catalog.games || []).filter((x) => !x.local);
  let maxPop = 1;
  for (const x of all) maxPop = Math.max(maxPop, popScore(x));
  return all
    .filter((x) => x !== g && x.id !== g.id)
    .map((x) => ({ x, score: tagSim(t, x) + 0.05 * popScore(x) / maxPop }))
    .filter((r) => r.score > 0.1)
    .sort((a, b) => b.score - a.score)
    .slice(0, n)
    .map((r) => r.x);
}

// ---------------------------------------------------------------- tiles

function coverSrc(g) {
  return safeUrl(g.cover) || letterCover(g.title || g.id || '');
}

function tilePills(g) {
  if (g.gog) {
    return '<span class="pill gog">GOG</span>' +
      (g.discount ? `<span class="pill sale">${esc(g.discount)}</span>` : '') +
      `<span class="price">${esc(gogPrice(g))}</span>`;
  }
  if (!isFree(g) && owns(g)) return '<span class="pill owned">Owned</span>';
  if (g.status === 'preorder') return '<span class="pill">Pre-purchase</span>';
  if (isFree(g)) return '<span class="pill free">Free</span>';
  return `<span class="price">${esc(priceText(g))}</span>`;
}

function tile(g, why) {
  return `<div class="tile" data-act="page" data-id="${esc(g.id)}">` +
    `<img class="tile-cover" src="${esc(coverSrc(g))}" alt="" loading="lazy" decoding="async" data-title="${esc(g.title || g.id)}">` +
    `<div class="tile-body"><div class="tile-title">${esc(g.title)}</div>` +
    (why ? `<div class="tile-why">${esc(why)}</div>` : '') +
    `<div class="tile-foot"><span class="tile-dev">${esc(g.developer)}</span>` +
    `<span class="tile-pills">${tilePills(g)}</span></div></div></div>`;
}

// An image of the store or a game page that fails to load: a cover becomes
// the title's letter cover, anything else disappears, so no broken-image mark
// is ever shown.
const COVER_IMAGES = ['tile-cover', 'hero-bg', 'game-banner-img'];
const DROPPED_IMAGES = ['hero-figure', 'hero-logo', 'game-shot'];
function onStoreImageError(ev) {
  const img = ev.target;
  if (!(img instanceof HTMLImageElement)) return;
  const is = (list) => list.some((c) => img.classList.contains(c));
  if (is(COVER_IMAGES)) {
    if (img.dataset.fallen) return;
    img.dataset.fallen = '1';
    img.src = letterCover(img.dataset.title || '');
  } else if (is(DROPPED_IMAGES)) {
    img.remove();
  }
}

// ---------------------------------------------------------------- the Store view

// The hero's drift repaints the hero ten times a second, so it rests while
// the window is in the background or a game is being played.
function updateHeroMotion() {
  document.body.classList.toggle('still', !document.hasFocus() || !!playingNow);
}

function heroHtml(g) {
  const figure = safeUrl(g.hero_figure);
  const logo = safeUrl(g.logo);
  const eyebrow = g.status === 'preorder' ? 'Coming ' + dateText(g.release_date) : 'Featured';
  return `<div class="hero-art"><img class="hero-bg" src="${esc(coverSrc(g))}" alt="" data-title="${esc(g.title || g.id)}"></div>` +
    (figure ? `<img class="hero-figure" src="${esc(figure)}" alt="">` : '') +
    '<div class="hero-shade"></div><div class="hero-body">' +
    (logo ? `<img class="hero-logo" src="${esc(logo)}" alt="">` : '') +
    `<div class="eyebrow">${esc(eyebrow)}</div>` +
    `<h1 class="hero-title">${esc(String(g.title || '').toUpperCase())}</h1>` +
    (g.tagline ? `<p class="hero-tagline">${esc(g.tagline)}</p>` : '') +
    `<div class="hero-actions">${actionButton(g, 'big')}` +
    `<button class="btn ghost big" data-act="page" data-id="${esc(g.id)}">View</button></div></div>`;
}

// The shelves in order, as { title, sub, rows: [{ game, why }] }.
function storeShelves() {
  const rec = recommend();
  const games = storeGames();
  const gogs = (catalog.games || []).filter((g) => g.gog);
  const byDesc = (list, score) => list.map((g) => ({ g, s: score(g) })).sort((a, b) => b.s - a.s).map((r) => r.g);
  const rows = (list) => list.map((g) => ({ game: g }));
  const gogPicks = rec.personal
    ? byDesc(gogs, (g) => 2 * tagSim(rec.taste, g) + (Number(g.rating) || 0) / 10 + 0.2 * dayJitter(g.id))
    : gogs.filter((g) => gogRank(g) < UNRANKED).sort((a, b) => gogRank(a) - gogRank(b));
  return [
    rec.personal
      ? { title: 'Recommended for you', sub: 'Picked from what you play', rows: rec.list }
      : { title: 'Start here', sub: 'Our picks to get you going', rows: rec.list },
    { title: 'Popular on Halcyon', sub: 'Most played by everyone', rows: rows(byDesc(games, popScore).slice(0, 10)) },
    { title: 'Trending this week', sub: '',
      rows: rows(byDesc(games.filter((g) => sig(g).trend > 0), (g) => sig(g).trend).slice(0, 10)) },
    { title: 'From GOG.com',
      sub: rec.personal ? 'DRM-free, picked from what you play' : 'DRM-free bestsellers, sold by GOG',
      rows: rows(gogPicks.slice(0, 14)) },
    { title: 'On sale at GOG', sub: '',
      rows: rows(byDesc(gogs.filter((g) => g.discount), (g) => Number(g.rating) || 0).slice(0, 14)) },
    { title: 'Free and open source', sub: 'Free forever, made by their communities',
      rows: rows(byDesc(games.filter((g) => g.open_source), popScore)) },
  ];
}

function gogRank(g) {
  const r = Number(g.gog && g.gog.rank);
  return Number.isFinite(r) ? r : UNRANKED;
}

function shelfHtml(shelf) {
  return '<section class="shelf"><div class="shelf-head"><div>' +
    `<h2>${esc(shelf.title)}</h2>` + (shelf.sub ? `<p class="muted shelf-sub">${esc(shelf.sub)}</p>` : '') +
    '</div></div><div class="row">' +
    '<button class="row-arrow left" data-row="-1" aria-label="Scroll left" hidden>‹</button>' +
    `<div class="strip">${shelf.rows.map((r) => tile(r.game, r.why)).join('')}</div>` +
    '<button class="row-arrow right" data-row="1" aria-label="Scroll right">›</button></div></section>';
}

let heroShown = null;  // the hero's markup as last written, so a re-render does not restart its animations

function renderStore() {
  const list = catalog.games || [];
  const featured = game(catalog.featured) || list[0];
  const hero = $('#hero');
  if (hero && featured) {
    const html = heroHtml(featured);
    if (html !== heroShown || !hero.firstChild) {
      hero.innerHTML = html;
      heroShown = html;
    }
  }
  const shelves = $('#discover');
  if (shelves) {
    // Strips keep where the player scrolled them to across re-renders.
    const kept = new Map([...shelves.querySelectorAll('.shelf')].map((s) =>
      [$('h2', s).textContent, $('.strip', s).scrollLeft]));
    shelves.innerHTML = storeShelves().filter((s) => s.rows.length).map(shelfHtml).join('');
    for (const s of shelves.querySelectorAll('.shelf')) {
      const left = kept.get($('h2', s).textContent);
      if (left) $('.strip', s).scrollLeft = left;
    }
  }
  renderBrowse();
  wireRows();
}

// ---------------------------------------------------------------- shelf rows

function updateArrows(strip) {
  const row = strip.parentElement;
  const left = $('.row-arrow.left', row);
  const right = $('.row-arrow.right', row);
  if (left) left.hidden = strip.scrollLeft < 8;
  if (right) right.hidden = strip.scrollLeft + strip.clientWidth >= strip.scrollWidth - 8;
}

function wireRows() {
  for (const strip of document.querySelectorAll('#view-store .strip')) {
    if (!strip.dataset.wired) {
      strip.dataset.wired = '1';
      strip.addEventListener('scroll', () => updateArrows(strip), { passive: true });
      strip.addEventListener('wheel', onStripWheel, { passive: false });
    }
    updateArrows(strip);
  }
}

function onRowArrowClick(ev) {
  const arrow = ev.target instanceof Element ? ev.target.closest('.row-arrow') : null;
  if (!arrow) return;
  const strip = $('.strip', arrow.parentElement);
  if (!strip) return;
  strip.scrollBy({ left: Number(arrow.dataset.row) * 0.85 * strip.clientWidth, behavior: 'smooth' });
}

// A vertical wheel over a strip scrolls it sideways, until it reaches its end
// in that direction; then the page scrolls on.
function onStripWheel(ev) {
  const strip = ev.currentTarget;
  const scale = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? strip.clientWidth : 1;
  const dy = ev.deltaY * scale;
  if (Math.abs(ev.deltaY) <= Math.abs(ev.deltaX) || strip.scrollWidth <= strip.clientWidth) return;
  if (dy > 0 && strip.scrollLeft + strip.clientWidth >= strip.scrollWidth - 2) return;
  if (dy < 0 && strip.scrollLeft <= 0) return;
  ev.preventDefault();
  strip.scrollBy({ left: 2.2 * dy, behavior: 'smooth' });
}

// ---------------------------------------------------------------- Browse

// The tag chips: tags on more than one browsed entry, plus the selected one;
// by count, then name; the first 22. Rows of [tag, count].
function browseChips(entries) {
  const counts = new Map();
  for (const g of entries) for (const t of new Set(tagsOf(g))) counts.set(t, (counts.get(t) || 0) + 1);
  if (browse.tag != null && !counts.has(browse.tag)) counts.set(browse.tag, 0);
  return [...counts]
    .filter(([t, n]) => n > 1 || t === browse.tag)
    .sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0]))
    .slice(0, 22);
}

// The browsed entries matching the search text and tag, in the chosen order.
function browseList(entries) {
  const q = lower(browse.q);
  const list = entries.filter((g) => (browse.tag == null || tagsOf(g).includes(browse.tag)) &&
    (!q || lower([g.title, g.developer, g.tagline, ...tagsOf(g)].map((x) => (x == null ? '' : x)).join(' ')).includes(q)));
  const sort = browse.sort;
  if (sort === 'pop') return byScore(list, popScore);
  if (sort === 'new') {
    const date = (g) => (typeof g.release_date === 'string' ? g.release_date : '');
    // Entries without a date go last.
    return list.sort((a, b) => (date(a) < date(b) ? 1 : date(a) > date(b) ? -1 : 0));
  }
  if (sort === 'az') return list.sort((a, b) => collator.compare(String(a.title || ''), String(b.title || '')));
  const rec = recommend();
  const place = new Map(rec.list.map((r, i) => [r.game.id, i]));
  const keyed = list.map((g) => ({ g, p: place.has(g.id) ? place.get(g.id) : 99, t: tagSim(rec.taste, g), s: popScore(g) }));
  keyed.sort((a, b) => a.p - b.p || b.t - a.t || b.s - a.s);
  return keyed.map((k) => k.g);
}

function byScore(list, score) {
  return list.map((g) => ({ g, s: score(g) })).sort((a, b) => b.s - a.s).map((r) => r.g);
}

function renderBrowse() {
  const entries = (catalog.games || []).filter((g) => !g.local);
  const chips = $('#tag-chips');
  if (chips) {
    chips.innerHTML = browseChips(entries).map(([t]) =>
      `<button class="tag-chip${t === browse.tag ? ' on' : ''}" data-act="tag" data-tag="${esc(t)}">${esc(t)}</button>`).join('');
  }
  const list = browseList(entries);
  const q = lower(browse.q);
  if (q.length >= 3) gogSearch(q);
  const grid = $('#store-grid');
  if (grid) grid.innerHTML = list.length ? list.map((g) => tile(g)).join('') : '<p class="muted grid-empty">No games match.</p>';
}

// The tag action, from a chip here or on a game page.
function toggleTag(tag) {
  browse.tag = browse.tag === tag ? null : tag;
  show('store');
  const shelf = $('#browse');
  if (shelf && shelf.scrollIntoView) shelf.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

actions.tag = (id, el) => toggleTag(el.dataset.tag);

function wireStore() {
  document.addEventListener('error', onStoreImageError, true);
  document.addEventListener('click', onRowArrowClick);
  bindBrowseField('#browse-q', 'q', 'input');
  bindBrowseField('#browse-sort', 'sort', 'change');
  window.addEventListener('focus', updateHeroMotion);
  window.addEventListener('blur', updateHeroMotion);
}

// A Browse control showing `browse[key]` and setting it on each change.
function bindBrowseField(sel, key, event) {
  const el = $(sel);
  if (!el) return;
  el.value = browse[key];
  el.addEventListener(event, () => {
    browse[key] = el.value;
    renderBrowse();
  });
}
