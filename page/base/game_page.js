// Store and GOG game pages and the screenshot lightbox.
//
// The game view is written whole each time a page opens; `rerender` opens the
// shown entry again so the page follows installs, purchases and catalog
// refreshes. Everything an entry carries comes from the catalog or the store
// service and enters the markup only through `esc`, its links through
// `safeUrl`.

// GOG entry -> the /gog/ request still on its way, so a page opened again
// meanwhile waits for the same answer instead of asking twice.
const gogDetailsAsked = new WeakMap();

function textList(value) {
  return Array.isArray(value) ? value.filter((x) => typeof x === 'string') : [];
}

function factRow(label, value, id) {
  return `<div class="game-fact"><span>${esc(label)}</span><b${id ? ` id="${id}"` : ''}>${esc(value)}</b></div>`;
}

function featuresHtml(g) {
  const features = textList(g.features);
  return features.length ? `<ul class="game-features">${features.map((f) => `<li>${esc(f)}</li>`).join('')}</ul>` : '';
}

function similarHtml(g) {
  const like = similar(g);
  return like.length
    ? `<section class="game-section"><h2>More like this</h2><div class="game-like">${like.map((x) => tile(x)).join('')}</div></section>`
    : '';
}

// The layout both pages share: the banner, then the main column (back
// button, title, tagline, screenshots, tags, then `main`) beside the buy box.
function gamePageHtml(g, main, buy) {
  const shots = textList(g.screenshots).map(safeUrl).filter(Boolean);
  const tags = tagsOf(g);
  return `<div class="game-banner"><img class="game-banner-img" src="${esc(coverSrc(g))}" alt="" data-title="${esc(g.title || g.id)}"></div>` +
    '<div class="game-cols"><div class="game-main" id="game-main">' +
    '<button class="btn ghost game-back" data-act="store">← Back to the store</button>' +
    `<h1 class="game-title">${esc(String(g.title || '').toUpperCase())}</h1>` +
    (g.tagline ? `<p class="game-tagline">${esc(g.tagline)}</p>` : '') +
    (shots.length ? `<div class="game-shots">${shots.map((u) =>
      `<img class="game-shot zoomable" src="${esc(u)}" alt="" loading="lazy" decoding="async">`).join('')}</div>` : '') +
    (tags.length ? `<div class="chips game-tags">${tags.map((t) =>
      `<button class="tag-chip" data-act="tag" data-tag="${esc(t)}">${esc(t)}</button>`).join('')}</div>` : '') +
    main + similarHtml(g) + '</div>' +
    `<aside class="game-buy">${buy}</aside></div>`;
}

function storePageMain(g) {
  const req = g.requirements && typeof g.requirements === 'object' ? g.requirements : {};
  const rows = [['OS', 'os'], ['Processor', 'cpu'], ['Memory', 'memory'], ['Graphics', 'graphics'], ['Storage', 'storage']];
  return '<section class="game-section"><h2>About</h2>' +
    `<p class="game-desc">${esc(g.description)}</p>${featuresHtml(g)}</section>` +
    '<section class="game-section"><h2>System requirements</h2><table class="game-req">' +
    rows.map(([label, key]) => `<tr><th>${label}</th><td>${typeof req[key] === 'string' ? esc(req[key]) : ''}</td></tr>`).join('') +
    '</table></section>';
}

function storePageBuy(g) {
  const eyebrow = g.status === 'preorder' ? 'Pre-purchase' : isFree(g) ? 'Free to play' : 'Buy';
  const tags = tagsOf(g);
  const site = webUrl(g.website);
  const disc = g.requires_disc && typeof g.requires_disc === 'object' ? g.requires_disc : null;
  const source = webUrl(g.source);
  return `<div class="eyebrow">${esc(eyebrow)}</div>` +
    `<div class="price game-price">${esc(priceText(g))}</div>` +
    actionButton(g, 'wide') +
    '<div id="used" class="game-used"></div>' +
    '<div class="game-facts">' +
    factRow('Developer', g.developer) +
    factRow('Release', dateText(g.release_date)) +
    factRow('Download', (Number(g.size_mb) || 0) + ' MB') +
    factRow('Platform', 'Windows') +
    (tags.length ? factRow('Tags', tags.join(', ')) : '') +
    '</div>' +
    (site ? `<button class="btn ghost wide" data-act="site" data-url="${esc(site)}">Website</button>` : '') +
    (disc ? `<p class="game-note warn">You need your own copy of ${esc(disc.name)}. ` +
      'No game data is included; Halcyon checks your disc image before installing.</p>' : '') +
    (g.open_source ? '<div class="game-oss">' +
      `<p class="game-note">Open source (${esc(g.license)}). Made by ${esc(g.developer)} and shared free; ` +
      'Halcyon downloads it from the official release.</p>' +
      (source ? `<button class="btn ghost wide" data-act="site" data-url="${esc(source)}">Source code</button>` : '') +
      '</div>' : '');
}

// The GOG download size: GB with one decimal from 1000 MB up.
function gogSize(sizeMb) {
  const n = Number(sizeMb);
  if (!Number.isFinite(n) || n <= 0) return 'See GOG';
  return n >= 1000 ? (n / 1000).toFixed(1) + ' GB' : n + ' MB';
}

function gogPageMain(g) {
  return '<section class="game-section"><h2>About</h2>' +
    `<p class="game-desc" id="gog-desc">Loading…</p>${featuresHtml(g)}</section>`;
}

function gogPageBuy(g) {
  const rating = Number(g.rating);
  const rated = g.rating != null && Number.isFinite(rating) && rating > 0;
  const was = g.discount && g.base_price != null ? `<s class="muted">$${esc(g.base_price)}</s> ` : '';
  return `<div class="eyebrow">Sold by GOG.com${g.discount ? ' · ' + esc(g.discount) : ''}</div>` +
    `<div class="price game-price">${was}${esc(gogPrice(g))}</div>` +
    actionButton(g, 'wide') +
    '<div class="game-facts">' +
    factRow('Developer', g.developer) +
    (g.publisher ? factRow('Publisher', g.publisher) : '') +
    (g.release_date ? factRow('Release', dateText(g.release_date)) : '') +
    (rated ? factRow('GOG rating', rating.toFixed(1) + ' / 5 (' + (Number(g.reviews) || 0).toLocaleString() + ' reviews)') : '') +
    factRow('Download', '…', 'gog-size') +
    factRow('Platform', 'Windows · DRM-free') +
    '</div>' +
    '<p class="game-note">You buy and download this game on GOG.com, and it\'s yours DRM-free. Once it\'s installed, ' +
    "add it to Halcyon to track playtime and achievements and show friends what you're playing.</p>" +
    '<button class="btn ghost wide" data-act="add-local">Add it from this PC</button>';
}

// Writes the game view and shows it. Opening the page already shown (a
// re-render) keeps where the player had scrolled to; any other opening starts
// at the top.
function showGamePage(g, html) {
  const view = $('#view-game');
  if (!view) return;
  const again = visibleView() === 'game' && gameOpen === g.id;
  const top = again ? view.scrollTop : 0;
  gameOpen = g.id;
  view.innerHTML = html;
  showView('game');
  view.scrollTop = top;
}

const openGame = extensible('openGame', (id) => {
  const g = game(id);
  if (!g) return;
  if (g.gog) {
    openGog(g);
    return;
  }
  showGamePage(g, gamePageHtml(g, storePageMain(g), storePageBuy(g)));
  runSafely(fillUsed, g);
});

function openGog(g) {
  if (!g || !g.gog) return;
  showGamePage(g, gamePageHtml(g, gogPageMain(g), gogPageBuy(g)));
  runSafely(fillGogDetails, g, $('#gog-desc'), $('#gog-size'));
}

// The entry's details: kept on the entry once an answer came; a failure is
// not kept, so the next opening asks again.
function gogDetails(g) {
  if (g.details) return Promise.resolve(g.details);
  let asked = gogDetailsAsked.get(g);
  if (!asked) {
    asked = getJson('/gog/' + encodeURIComponent(String(g.gog.id)))
      .then((answer) => {
        g.details = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
        return g.details;
      })
      .finally(() => gogDetailsAsked.delete(g));
    gogDetailsAsked.set(g, asked);
  }
  return asked;
}

function writeGogDetails(d, desc, size) {
  const text = typeof d.description === 'string' && d.description.trim() ? d.description : 'No description.';
  if (desc && desc.isConnected) desc.textContent = text;
  if (size && size.isConnected) size.textContent = gogSize(d.size_mb);
}

// Fills the description and the download size; a page closed or written
// again meanwhile keeps its own texts.
async function fillGogDetails(g, desc, size) {
  if (g.details) {
    writeGogDetails(g.details, desc, size);
    return;
  }
  let d;
  try {
    d = await gogDetails(g);
  } catch {
    if (desc && desc.isConnected) desc.textContent = "Couldn't load the description.";
    return;
  }
  writeGogDetails(d, desc, size);
}

actions.page = (id) => openGame(id);

// ---------------------------------------------------------------- the lightbox

function openLightbox(src) {
  closeLightbox();
  const layer = document.createElement('div');
  layer.id = 'lightbox';
  const img = document.createElement('img');
  img.src = src;
  img.alt = '';
  layer.appendChild(img);
  document.body.appendChild(layer);
}

function closeLightbox() {
  const layer = $('#lightbox');
  if (layer) layer.remove();
}

// A click on a zoomable screenshot opens it; any click on the layer closes it.
function onLightboxClick(ev) {
  const target = ev.target instanceof Element ? ev.target : null;
  if (!target) return;
  if (target.closest('#lightbox')) {
    closeLightbox();
    return;
  }
  const shot = target.closest('img.zoomable');
  if (shot && shot.src) openLightbox(shot.src);
}

function wireGamePage() {
  document.addEventListener('click', onLightboxClick);
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') closeLightbox();
  });
}
