// The Store view and the game pages in the real launcher against the
// reference store service with its sample GOG listing: hero and shelves,
// chips, search with the GOG search, sorting, the wheel over a shelf; store
// and GOG pages, Back, Install on a page, and the screenshot lightbox.
import assert from 'node:assert';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { launcherSuite, repo, tempRoot } from './lib/launcher.js';
import { startStore } from './lib/store.js';
import { painted, until } from './lib/page.js';

const root = tempRoot();

// An archive server that starts sending and never finishes, so an install
// stays under way until the suite drops the line.
const held = new Set();
const archives = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': String(50e6) });
  res.write(Buffer.alloc(64 * 1024, 7));
  held.add(req.socket);
});
await new Promise((r) => archives.listen(0, '127.0.0.1', r));
const dropArchives = () => { for (const s of held) s.destroy(); };
after(() => { dropArchives(); archives.close(); });

// The shipped catalog plus one plain game: no website, disc or open-source
// flag, screenshots drawn inline (this machine has no internet), and an
// archive that takes for ever.
const shot = (hue, label) => 'data:image/svg+xml;utf8,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720"><defs><linearGradient id="g" x2="1" y2="1">' +
  `<stop offset="0" stop-color="hsl(${hue},60%,38%)"/><stop offset="1" stop-color="hsl(${hue + 60},60%,14%)"/></linearGradient></defs>` +
  `<rect width="1280" height="720" fill="url(#g)"/><circle cx="900" cy="260" r="140" fill="rgba(255,255,255,.18)"/>` +
  `<text x="80" y="640" font-family="Arial" font-weight="700" font-size="72" fill="rgba(255,255,255,.8)">${label}</text></svg>`);
const catalog = JSON.parse(readFileSync(path.join(repo, 'page/catalog.json'), 'utf8'));
const demo = catalog.games.find((g) => g.id === 'skylark-demo');
const plainGame = { ...demo, id: 'plain-game', title: 'Plain Game', download: `http://127.0.0.1:${archives.address().port}/plain.zip`,
  exe: 'Plain.exe', progress_reader: 'playtime', website: undefined,
  screenshots: [shot(200, 'Harbour'), shot(20, 'Canyon'), shot(280, 'Night run')] };
catalog.games.push(plainGame);
const catalogFile = path.join(root, 'catalog.json');
writeFileSync(catalogFile, JSON.stringify(catalog));
const gogList = JSON.parse(readFileSync(path.join(repo, 'service/data/gog.json'), 'utf8'));

const storeUrl = await startStore({ catalogFile, data: path.join(root, 'store'),
  args: ['--gog', path.join(repo, 'service/data/gog.json')] });

const texts = (driver, css) => driver.executeScript(
  'return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.replace(/\\s+/g, " ").trim())', css);
const gridTitles = (driver) => texts(driver, '#store-grid .tile-title');

launcherSuite('store front', { env: { HALCYON_STORE_URL: storeUrl }, root: path.join(root, 'launcher') }, (app, check) => {
  check('the hero and the shelves render, with GOG entries and no broken image', async () => {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await until(driver, 'return typeof gogGames !== "undefined" && gogGames.length > 0 && !!document.querySelector("#hero h1")',
      'the store with the GOG list');
    assert.deepStrictEqual(await texts(driver, '#hero .eyebrow, #hero h1, #hero .hero-actions .btn'),
      ['Coming ' + await driver.executeScript('return dateText("2027-02-05")'), 'SKYLARK', 'Pre-purchase · $9.99 USD', 'View']);
    assert.deepStrictEqual(await texts(driver, '#discover .shelf h2'),
      ['Start here', 'Popular on Halcyon', 'From GOG.com', 'On sale at GOG', 'Free and open source']);
    // This machine has no internet: every cover falls back to its letter cover.
    // Images further down load lazily; those on screen must all end up drawn.
    await until(driver, `return [...document.querySelectorAll('#view-store img')].every((img) => {
      const r = img.getBoundingClientRect();
      const onScreen = r.width > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
      return !onScreen || (img.complete && img.naturalWidth > 0);
    })`, 'every image on screen drawn');
    assert.ok(await driver.executeScript(`return [...document.querySelectorAll('#view-store img')]
      .filter((img) => img.complete).every((img) => img.naturalWidth > 0)`), 'no broken image');
    const gogTile = await texts(driver, '#discover .shelf:nth-child(3) .tile:first-child .tile-pills > *');
    assert.strictEqual(gogTile[0], 'GOG');
  });

  check('a chip filters Browse and a second click clears it', async () => {
    const { driver } = app;
    const all = (await gridTitles(driver)).length;
    // The last chip: the least common tag offered.
    const chip = await driver.findElement(By.css('#tag-chips .tag-chip:last-child'));
    const tag = await chip.getAttribute('data-tag');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', chip);
    await chip.click();
    await driver.wait(async () => (await driver.executeScript('return browse.tag')) === tag, 10000, 'the tag is selected');
    const tagged = await driver.executeScript(
      'return [...document.querySelectorAll("#store-grid .tile")].map((t) => game(t.dataset.id).tags.includes(arguments[0]))', tag);
    assert.ok(tagged.length > 1 && tagged.length < all && tagged.every(Boolean), JSON.stringify(tagged));
    assert.deepStrictEqual(await texts(driver, '#tag-chips .tag-chip.on'), [tag]);
    await driver.findElement(By.css('#tag-chips .tag-chip.on')).click();
    await until(driver, 'return browse.tag === null', 'the tag is cleared');
    assert.strictEqual((await gridTitles(driver)).length, all);
  });

  check('typing narrows the grid, and a three-letter search adds GOG entries', async () => {
    const { driver } = app;
    // What each tile's entry is searched by, lower-cased.
    const searched = () => driver.executeScript(
      'return [...document.querySelectorAll("#store-grid .tile")].map((t) => { const g = game(t.dataset.id); ' +
      'return [g.title, g.developer, g.tagline, ...(g.tags || [])].join(" ").toLowerCase(); })');
    const all = (await gridTitles(driver)).length;
    const field = await driver.findElement(By.id('browse-q'));
    await field.sendKeys('th');
    await until(driver, 'return document.getElementById("browse-q").value === "th"', 'the text is typed');
    const two = await searched();
    assert.ok(two.length > 0 && two.length < all, `${two.length} of ${all}`);
    assert.ok(two.every((t) => t.includes('th')));
    assert.ok(!(await gridTitles(driver)).includes('Thief Gold'), 'not in the GOG shop window');
    await field.sendKeys('i');
    await until(driver, 'return [...document.querySelectorAll("#store-grid .tile-title")].some((t) => t.textContent === "Thief Gold")',
      'the GOG search found Thief Gold', 15000);
    const three = await searched();
    assert.ok(three.every((t) => t.includes('thi')), JSON.stringify(three));
    assert.ok(three.length - 1 <= two.length);
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await until(driver, 'return document.getElementById("browse-q").value === ""', 'the text is cleared');
  });

  check('"A to Z" orders the grid', async () => {
    const { driver } = app;
    await driver.executeScript(`const s = document.getElementById('browse-sort');
      s.value = 'az'; s.dispatchEvent(new Event('change'));`);
    const titles = await gridTitles(driver);
    assert.ok(titles.length > 20);
    const sorted = await driver.executeScript('return arguments[0].slice().sort((a, b) => a.localeCompare(b))', titles);
    assert.deepStrictEqual(titles, sorted);
  });

  check('the wheel scrolls a shelf sideways, and the page once the shelf is at its end', async () => {
    const { driver } = app;
    await driver.executeScript('document.getElementById("view-store").scrollTop = 0');
    // Back on screen, the first shelf is laid out again at the next frame.
    await until(driver, `const s = document.querySelector('#discover .strip');
      const r = s.getBoundingClientRect();
      return s.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`, 'the first shelf on screen');
    // The compositor learns where the wheel handlers are only with the next
    // frames; a wheel before that would be scrolled by the compositor itself.
    await painted(driver, 3);
    const strip = await driver.findElement(By.css('#discover .strip'));
    const where = () => driver.executeScript(`const s = document.querySelector('#discover .strip');
      return { left: s.scrollLeft, max: s.scrollWidth - s.clientWidth, top: document.getElementById('view-store').scrollTop };`);
    const start = await where();
    assert.ok(start.max > 0 && start.left === 0 && start.top === 0, JSON.stringify(start));
    await driver.actions().scroll(0, 0, 0, 120, strip).perform();
    await driver.wait(async () => { const w = await where(); return w.left > 0 || w.top > 0; }, 15000, 'the wheel does something');
    const moved = await where();
    assert.ok(moved.left > 0 && moved.top === 0, `the shelf scrolls and the page stays: ${JSON.stringify(moved)}`);

    await driver.executeScript('const s = document.querySelector("#discover .strip"); s.scrollLeft = s.scrollWidth;');
    await driver.wait(async () => { const w = await where(); return w.left >= w.max - 1; }, 15000, 'the shelf is at its end');
    await driver.actions().clear();
    await driver.actions().scroll(0, 0, 0, 120, strip).perform();
    await driver.wait(async () => (await where()).top > 0, 15000, 'the page scrolls on');
    const end = await where();
    assert.ok(end.left >= end.max - 1, JSON.stringify(end));
  });

  // Opens a tile's page with a real click.
  const openTile = async (css) => {
    const { driver } = app;
    await driver.executeScript('show("store")');
    const tile = await driver.findElement(By.css(css));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', tile);
    await tile.click();
    await until(driver, 'return document.getElementById("view-game").classList.contains("on")', 'the game view');
  };

  check('a store page of an open-source game: requirements, the licence block, achievements; opening again keeps the scroll', async () => {
    const { driver } = app;
    await openTile('#discover .tile[data-id="luanti"]');
    assert.deepStrictEqual(await texts(driver, '#titlebar .tab.on'), ['Store']);
    assert.deepStrictEqual(await texts(driver, '#game-main h1, #game-main > .game-back'), ['← Back to the store', 'LUANTI']);
    assert.deepStrictEqual(await texts(driver, '#game-main h2'),
      ['About', 'System requirements', 'More like this', 'Achievements · 6']);
    assert.deepStrictEqual(await texts(driver, '.game-req th'), ['OS', 'Processor', 'Memory', 'Graphics', 'Storage']);
    assert.deepStrictEqual(await texts(driver, '.game-buy [data-act="site"]'), ['Website', 'Source code']);
    assert.match((await texts(driver, '.game-oss .game-note'))[0], /^Open source \(LGPL-2\.1\+ AND .*\)\. Made by .* and shared free;/);
    const like = await driver.executeScript('return document.querySelectorAll("#game-main .game-like .tile").length');
    assert.ok(like >= 1 && like <= 4, String(like));
    // The buy box stays 20 px from the top while the page scrolls.
    await driver.executeScript('document.getElementById("view-game").scrollTop = 600');
    const boxTop = await driver.executeScript(`return document.querySelector('.game-buy').getBoundingClientRect().top -
      document.getElementById('view-game').getBoundingClientRect().top`);
    assert.ok(Math.abs(boxTop - 20) < 1, String(boxTop));
    await driver.executeScript('rerender()');
    assert.strictEqual(await driver.executeScript('return document.getElementById("view-game").scrollTop'), 600,
      'a re-render does not throw the player back to the top');
    await driver.executeScript('document.getElementById("view-game").scrollTop = 0');
    await painted(driver);
    await app.screenshot('game page open source');
    await driver.executeScript('document.querySelector(".game-req").scrollIntoView({ block: "center" })');
    await painted(driver);
    await app.screenshot('game page open source requirements');
  });

  check('a GOG page asks the service for its details once, and Back shows the Store with its tab marked', async () => {
    const { driver } = app;
    const details = gogList.games.find((g) => g.id === 'gog-1207664663');
    // Counts the page's requests for GOG details, passing each on unchanged.
    await driver.executeScript(`window.__gogAsked = 0; const real = window.fetch;
      window.fetch = (url, init) => { if (new URL(url).pathname.startsWith('/gog/')) window.__gogAsked++; return real(url, init); };`);
    await driver.executeScript('browse.q = ""; browse.tag = null');
    await openTile('#discover .tile[data-id="gog-1207664663"]');
    assert.deepStrictEqual(await texts(driver, '.game-buy .eyebrow'), ['Sold by GOG.com · -75%']);
    assert.deepStrictEqual(await texts(driver, '.game-buy .game-price s'), ['$39.99']);
    await until(driver, 'return document.getElementById("gog-desc").textContent !== "Loading…"', 'the description');
    assert.strictEqual(await driver.executeScript('return document.getElementById("gog-desc").textContent'), details.description);
    assert.strictEqual(await driver.executeScript('return document.getElementById("gog-size").textContent'), '49.8 GB');
    assert.strictEqual(await driver.executeScript(`return [...document.querySelectorAll('.game-fact')]
      .find((f) => f.firstChild.textContent === 'GOG rating').lastChild.textContent`),
    `4.8 / 5 (${await driver.executeScript('return (64213).toLocaleString()')} reviews)`, 'in the player\'s number format');
    await painted(driver);
    await app.screenshot('game page gog');

    await driver.findElement(By.css('#game-main .game-back')).click();
    await until(driver, 'return visibleView() === "store"', 'the Store view');
    assert.deepStrictEqual(await texts(driver, '#titlebar .tab.on'), ['Store']);
    await openTile('#discover .tile[data-id="gog-1207664663"]');
    assert.strictEqual(await driver.executeScript('return document.getElementById("gog-desc").textContent'), details.description,
      'at once, the second time');
    assert.strictEqual(await driver.executeScript('return window.__gogAsked'), 1);

    // From the library: its Store page leaves the Library tab marked; Back marks the Store's.
    await driver.findElement(By.css('#titlebar [data-view="library"]')).click();
    await driver.findElement(By.css('#lib-items [data-lib="luanti"]')).click();
    await driver.findElement(By.css('#lib-detail [data-act="page"]')).click();
    await until(driver, 'return gameOpen === "luanti" && visibleView() === "game"', 'the store page from the library');
    assert.deepStrictEqual(await texts(driver, '#titlebar .tab.on'), ['Library']);
    await driver.findElement(By.css('#game-main .game-back')).click();
    await until(driver, 'return visibleView() === "store"', 'the Store view');
    assert.deepStrictEqual(await texts(driver, '#titlebar .tab.on'), ['Store']);
  });

  check('a screenshot opens the lightbox, and a click on the image closes it', async () => {
    const { driver } = app;
    await driver.executeScript('openGame("plain-game")');
    const shots = await driver.findElements(By.css('#game-main .game-shot'));
    assert.strictEqual(shots.length, 3);
    await until(driver, 'return [...document.querySelectorAll(".game-shot")].every((i) => i.complete && i.naturalWidth > 0)',
      'the screenshots drawn');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', shots[1]);
    await painted(driver);
    await app.screenshot('game page screenshots');
    await shots[1].click();
    await until(driver, 'return !!document.getElementById("lightbox")', 'the lightbox');
    const box = await driver.executeScript(`const img = document.querySelector('#lightbox img');
      const r = img.getBoundingClientRect();
      return { src: img.src === document.querySelectorAll('.game-shot')[1].src, w: r.width, h: r.height,
        cx: r.x + r.width / 2, cy: r.y + r.height / 2, iw: innerWidth, ih: innerHeight,
        bg: getComputedStyle(document.getElementById('lightbox')).backgroundColor };`);
    assert.ok(box.src, 'the same image');
    assert.ok(box.w <= 0.92 * box.iw + 1 && box.h <= 0.86 * box.ih + 1 && box.w > 0.5 * box.iw, JSON.stringify(box));
    assert.ok(Math.abs(box.cx - box.iw / 2) < 2, JSON.stringify(box));
    assert.strictEqual(box.bg, 'rgba(0, 0, 0, 0.92)');
    await painted(driver);
    await app.screenshot('lightbox');
    await driver.findElement(By.css('#lightbox img')).click();
    await until(driver, 'return !document.getElementById("lightbox")', 'the lightbox closes');
    assert.strictEqual(await driver.executeScript('return visibleView()'), 'game');
  });

  check('a plain game shows no website, disc or open-source block; Install turns its button into Installing… on the page', async () => {
    const { driver } = app;
    await driver.executeScript('browse.q = "plain game"; document.getElementById("browse-q").value = "plain game"');
    await openTile('#store-grid .tile[data-id="plain-game"]');
    assert.strictEqual(await driver.executeScript(
      'return document.querySelectorAll(".game-buy [data-act=site], .game-buy .game-note, .game-buy .game-oss").length'), 0);
    await driver.findElement(By.css('.game-buy [data-act="install"]')).click();
    await until(driver, 'return !document.getElementById("install-ask").hidden', 'the install dialog');
    await driver.findElement(By.id('ia-install')).click();
    await until(driver, 'return document.querySelector(".game-buy .btn").textContent === "Installing…"', 'Installing…');
    assert.strictEqual(await driver.executeScript('return visibleView() + " " + gameOpen'), 'game plain-game');
    assert.deepStrictEqual(await texts(driver, '#game-main h1'), ['PLAIN GAME']);
    dropArchives();
    await until(driver, 'return document.querySelector(".game-buy .btn").textContent === "Install"', 'the failed install ends');
    assert.strictEqual(await driver.executeScript('return visibleView() + " " + gameOpen'), 'game plain-game');
    await driver.executeScript('browse.q = ""; document.getElementById("browse-q").value = ""');
  });
});
