// The Store view in the real launcher against the reference store service
// with its sample GOG listing: hero and shelves, chips, search with the GOG
// search, sorting, and the wheel over a shelf.
import assert from 'node:assert';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { launcherSuite, repo, tempRoot } from './lib/launcher.js';

const root = tempRoot();
const store = spawn(path.join(repo, 'build/service/halcyon-store'), ['--listen', '127.0.0.1:0',
  '--data', path.join(root, 'store'), '--catalog', path.join(repo, 'page/catalog.json'),
  '--gog', path.join(repo, 'service/data/gog.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
const storeUrl = await new Promise((resolve, reject) => {
  let out = '';
  store.stdout.on('data', (d) => {
    out += d;
    const m = /halcyon-store listening on (\S+)/.exec(out);
    if (m) resolve(m[1]);
  });
  store.once('exit', (code) => reject(new Error(`halcyon-store exited with ${code}`)));
});
after(() => store.kill());

const until = (driver, script, what, ms = 30000) => driver.wait(() => driver.executeScript(script), ms, what);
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
    const strip = await driver.findElement(By.css('#discover .strip'));
    const where = () => driver.executeScript(`const s = document.querySelector('#discover .strip');
      return { left: s.scrollLeft, max: s.scrollWidth - s.clientWidth, top: document.getElementById('view-store').scrollTop };`);
    const start = await where();
    assert.ok(start.max > 0 && start.left === 0 && start.top === 0, JSON.stringify(start));
    await driver.actions().scroll(0, 0, 0, 120, strip).perform();
    await driver.wait(async () => (await where()).left > 0, 15000, 'the shelf scrolls');
    assert.strictEqual((await where()).top, 0, 'the page stays');

    await driver.executeScript('const s = document.querySelector("#discover .strip"); s.scrollLeft = s.scrollWidth;');
    await driver.wait(async () => { const w = await where(); return w.left >= w.max - 1; }, 15000, 'the shelf is at its end');
    await driver.actions().clear();
    await driver.actions().scroll(0, 0, 0, 120, strip).perform();
    await driver.wait(async () => (await where()).top > 0, 15000, 'the page scrolls on');
    const end = await where();
    assert.ok(end.left >= end.max - 1, JSON.stringify(end));
  });
});
