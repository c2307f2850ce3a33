// The Store view: hero, shelves, Browse, tiles, GOG entries and the
// recommendation model.
//
// `catalog.games` holds three kinds of entries: store games from the catalog
// document, GOG entries (carrying `gog`, from `gogGames`) and games added from
// this PC (carrying `local`, built from the installed records). Every fetch of
// the catalog replaces the list whole, so `injectLocal` merges the page's own
// entries in again after each fetch, each `refreshState` and each change of
// `gogGames` or of a stored GOG cover.

let gogGames = [];            // the last GOG list, plus what GOG searches added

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
