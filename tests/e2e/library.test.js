// The library, install and play flows in the real launcher against the
// reference store service: install with progress, play, update, two-click
// uninstall, a game from this PC, the disc dialog and a failed install; then
// buying (card, credit, a saved card that asks to confirm),
// selling a copy to a second account and lending one to a friend.
import assert from 'node:assert';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after } from 'node:test';
import { launcherSuite, outDir, repo, tempRoot } from './lib/launcher.js';
import { answerPicker, click, painted, select, started, textOf, until } from './lib/page.js';
import { PROD, register, standin, startStore, storeBin } from './lib/store.js';

const windowsGame = path.join(repo, 'build/tests/wine_game/halcyon-wine-game.exe');
const root = tempRoot();

// ---- a slow archive server: declares 50 MB, sends a little, then drops the line

const slow = { sockets: new Set(), fail: null };
const slowServer = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': String(50e6) });
  slow.sockets.add(req.socket);
  const chunk = Buffer.alloc(256 * 1024, 7);
  let sent = 0;
  const timer = setInterval(() => {
    if (sent < 12) { res.write(chunk); sent++; }
  }, 150);
  req.socket.on('close', () => clearInterval(timer));
});
await new Promise((r) => slowServer.listen(0, '127.0.0.1', r));
const slowUrl = `http://127.0.0.1:${slowServer.address().port}/slow.zip`;
const dropSlow = () => { for (const s of slow.sockets) s.destroy(); };

// ---- the store service over a catalog this test may edit

const catalogFile = path.join(root, 'catalog.json');
const catalog = JSON.parse(readFileSync(path.join(repo, 'page/catalog.json'), 'utf8'));
const demo = catalog.games.find((g) => g.id === 'skylark-demo');
catalog.games.push(
  { ...demo, id: 'second-game', title: 'Second Game', download: `${PROD}/download/second-game`, exe: 'Second.exe', progress_reader: 'playtime' },
  { ...demo, id: 'disc-game', title: 'Disc Game', download: `${PROD}/download/disc-game`, exe: 'Disc.exe', progress_reader: 'playtime',
    cover: undefined, hero_figure: undefined, requires_disc: { name: 'The Original (NTSC-U, SCUS-94426)', serial: 'SCUS_944.26', dest: 'assets/game.bin' } },
  { ...demo, id: 'slow-game', title: 'Slow Game', download: slowUrl, exe: 'Slow.exe', size_mb: 50, progress_reader: 'playtime' },
  { ...demo, id: 'wine-game', title: 'Wine Game', download: `${PROD}/download/wine-game`, exe: 'bin/WineGame.exe', progress_reader: 'playtime' },
  ...[['paid-one', 'Paid One', '10.00'], ['paid-two', 'Paid Two', '4.00'], ['paid-three', 'Paid Three', '5.00']].map(([id, title, amount]) =>
    ({ ...demo, id, title, download: `${PROD}/download/${id}`, price: { amount, currency: 'USD' }, progress_reader: 'playtime' })),
);
writeFileSync(catalogFile, JSON.stringify(catalog));

const storeData = path.join(root, 'store');
const storeUrl = await startStore({ catalogFile, data: storeData, args: ['--program', `wine-game=${windowsGame}`, '--test-payments', 'all'] });
// The launcher's Wine prefix: its server lingers after the games, and the prefix is large.
const winePrefix = path.join(root, 'launcher', 'data', 'Halcyon', 'wine');
after(async () => {
  dropSlow();
  slowServer.close();
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: winePrefix }, stdio: 'ignore' });
  rmSync(winePrefix, { recursive: true, force: true });
});

const token = await register(storeUrl, 'player@example.org');

// The second account, driven over HTTP.
const friendToken = await register(storeUrl, 'friend@example.org');
const asUser = (bearer) => (route, json) => fetch(`${storeUrl}${route}`, {
  method: json === undefined ? 'GET' : 'POST',
  headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/json' },
  body: json === undefined ? undefined : JSON.stringify(json),
}).then(async (r) => ({ status: r.status, data: await r.json() }));
const asPlayer = asUser(token);
const asFriend = asUser(friendToken);

// The checkout window is out of WebDriver's reach: its choice is sent to the
// test provider's page over HTTP, as the page's own form would send it.
async function decideOnPage(url, fields) {
  assert.ok(url.startsWith(`${storeUrl}/test-provider/`), url);
  const pageHtml = await fetch(url).then((r) => r.text());
  const formToken = /name="form" value="([^"]+)"/.exec(pageHtml)[1];
  const sent = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ form: formToken, ...fields }).toString(),
  });
  assert.strictEqual(sent.status, 200, await sent.text());
}

const giveCredit = (email, cents) => execFileSync(storeBin, ['credit', '--data', storeData, email, String(cents), '--reason', 'promotion']);
const methodsOf = (driver) => driver.executeScript('return [...document.querySelectorAll("#co-body button")].map((b) => b.textContent)');
const thanked = (driver) => until(driver, 'return (document.querySelector("#co-body h2") || {}).textContent === "Thank you!"', '"Thank you!"');

// The test provider's pages are the ones the checkout window may show.
const env = { HALCYON_STORE_URL: storeUrl, HALCYON_STANDIN_SECONDS: '2', HALCYON_CHECKOUT_PREFIXES: `${storeUrl}/test-provider/` };

launcherSuite('library, install and play', { env, root: path.join(root, 'launcher') }, (app, check) => {
  check('a signed-out Buy opens the sign-in dialog', async () => {
    const { driver } = app;
    assert.strictEqual(await started(driver), true);
    await driver.executeScript('openGame("skylark")');
    await click(driver, '.game-buy [data-act="buy"]');
    await until(driver, 'return !document.getElementById("auth").hidden', 'the sign-in dialog');
    assert.strictEqual(await textOf(driver, '#auth-title'), 'Sign in to Halcyon');
    assert.strictEqual(await driver.executeScript('return document.getElementById("checkout").hidden'), true);
    await click(driver, '#auth-x');
    await until(driver, 'return document.getElementById("auth").hidden', 'the dialog closes');
  });

  check('the library lists the free games; the demo installs from it with progress in Downloads and the badge', async () => {
    const { driver } = app;
    assert.strictEqual(await started(driver), true);
    assert.deepStrictEqual(await app.invoke('set_token', { token }), { ok: null });
    await driver.executeAsyncScript(function (done) { refreshState().then(() => done(), done); });
    await select(driver, 'skylark-demo');
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-band h1'), 'SKYLARK DEMO');
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-bar .btn'), 'Install');
    await painted(driver);
    await app.screenshot('library');

    // An emptied install root means the host's default root; the dialog shows where the game really goes.
    assert.deepStrictEqual(await app.invoke('set_install_dir', { dir: '' }), { ok: null });
    await driver.executeAsyncScript(function (done) { refreshState().then(() => done(), done); });
    const hostState = (await app.invoke('get_state')).ok;
    assert.strictEqual(hostState.settings.install_dir, '');
    assert.ok(hostState.default_install_dir, JSON.stringify(hostState));
    await click(driver, '#lib-detail .lib-bar [data-act="install"]');
    await until(driver, 'return !document.getElementById("install-ask").hidden', 'the install dialog opens');
    const shownPath = await driver.executeScript('return document.getElementById("ia-path").value');
    assert.strictEqual(shownPath, hostState.default_install_dir.replace(/\/+$/, '') + '/Skylark Demo');
    assert.strictEqual(await textOf(driver, '#ia-title'), 'Install Skylark Demo');
    await until(driver, 'return document.getElementById("ia-space").textContent !== ""', 'the space line');
    assert.match(await textOf(driver, '#ia-space'), /^Needs about 0\.2 GB · [\d.]+ GB free on this drive$/);
    await painted(driver);
    await app.screenshot('install dialog');

    await driver.executeScript(function () {
      window.__seen = [];
      halcyon.listen('install-progress', (e) => {
        const badge = document.getElementById('dl-badge');
        window.__seen.push([e.payload.phase, badge.hidden ? '' : badge.textContent,
          document.querySelector('#dl-list .dl-label') && document.querySelector('#dl-list .dl-label').textContent]);
      });
    });
    await click(driver, '#ia-install');
    await until(driver, 'return installed("skylark-demo")', 'the demo is installed');
    assert.strictEqual((await app.invoke('get_state')).ok.installed['skylark-demo'].dir, shownPath, 'installed where the dialog said');
    await until(driver, 'return window.__seen.some((s) => s[0] === "done")', 'the done event');
    const seen = await driver.executeScript('return window.__seen');
    const download = seen.find((s) => s[0] === 'download');
    assert.ok(download, JSON.stringify(seen));
    assert.strictEqual(download[1], '1', 'the badge counts the install');
    assert.match(download[2], /^Downloading · \d+ MB of \d+ MB$/);
    assert.deepStrictEqual(seen.at(-1), ['done', '', 'Ready to play']);
    await click(driver, '#titlebar [data-view="downloads"]');
    assert.strictEqual(await textOf(driver, '#dl-list [data-id="skylark-demo"] .dl-label'), 'Ready to play');
    assert.strictEqual(await textOf(driver, '#dl-list [data-id="skylark-demo"] .btn'), 'Play');
    assert.strictEqual(await driver.executeScript('return document.getElementById("dl-empty").hidden'), true);
    await select(driver, 'skylark-demo');
    assert.strictEqual(await textOf(driver, '#lib-items [data-lib="skylark-demo"] .dot') !== null, true);
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-stat span'), 'Installed');
  });

  check('Play starts the stand-in game and its session ends', async () => {
    const { driver } = app;
    await driver.executeScript(function () {
      window.__exits = [];
      halcyon.listen('game-exit', (e) => window.__exits.push(e.payload));
    });
    await select(driver, 'skylark-demo');
    await click(driver, '#lib-detail .lib-bar [data-act="play"]');
    await until(driver, 'return document.getElementById("toast").textContent === "Starting Skylark Demo…"', 'the start toast', 10000);
    await until(driver, 'return window.__exits.length > 0', 'the session ends', 30000);
    const [exit] = await driver.executeScript('return window.__exits');
    assert.strictEqual(exit.id, 'skylark-demo');
    assert.ok(exit.seconds >= 1 && exit.seconds <= 20, JSON.stringify(exit));
  });

  check('a new catalog version offers Update, which installs it in place', async () => {
    const { driver } = app;
    const edited = JSON.parse(readFileSync(catalogFile, 'utf8'));
    edited.games.find((g) => g.id === 'skylark-demo').version = '1.1.0';
    writeFileSync(catalogFile, JSON.stringify(edited));
    await driver.executeAsyncScript(function (done) { refreshCatalog().then(() => done(), done); });
    await select(driver, 'skylark-demo');
    const bar = await driver.executeScript(
      'return Array.from(document.querySelectorAll("#lib-detail .lib-bar .btn")).map((b) => b.textContent)');
    assert.deepStrictEqual(bar, ['Play', 'Update', 'Files', 'Uninstall']);
    const dir = (await app.invoke('get_state')).ok.installed['skylark-demo'].dir;
    await click(driver, '#lib-detail .lib-bar .btn[data-act="install"]');
    await until(driver, 'return state.installed["skylark-demo"].version === "1.1.0"', 'the update is installed');
    const after = (await app.invoke('get_state')).ok.installed['skylark-demo'];
    assert.strictEqual(after.dir, dir, 'the update goes where the game is');
    await until(driver, 'return !document.querySelector("#lib-detail .lib-bar [data-act=install]")', 'Update goes away');
  });

  check('Uninstall on A, then B, then B again uninstalls B only', async () => {
    const { driver } = app;
    await driver.executeAsyncScript(function (done) { startInstall('second-game').then(() => done(), done); });
    assert.ok((await app.invoke('get_state')).ok.installed['second-game']);
    await select(driver, 'skylark-demo');
    await click(driver, '#lib-detail [data-act="uninstall"]');
    assert.strictEqual(await textOf(driver, '#toast'), 'Click Uninstall again to remove Skylark Demo. Your saves are kept.');
    await select(driver, 'second-game');
    await click(driver, '#lib-detail [data-act="uninstall"]');
    assert.strictEqual(await textOf(driver, '#toast'), 'Click Uninstall again to remove Second Game. Your saves are kept.');
    await click(driver, '#lib-detail [data-act="uninstall"]');
    await until(driver, 'return !installed("second-game")', 'B is uninstalled');
    assert.strictEqual(await textOf(driver, '#toast'), 'Second Game uninstalled');
    const left = Object.keys((await app.invoke('get_state')).ok.installed);
    assert.deepStrictEqual(left, ['skylark-demo']);
  });

  check('a Windows game from the store plays through Wine', async () => {
    const { driver } = app;
    await driver.executeScript('window.__exits = []');
    await select(driver, 'wine-game');
    await click(driver, '#lib-detail .lib-bar [data-act="install"]');
    await until(driver, 'return !document.getElementById("install-ask").hidden', 'the install dialog opens');
    await click(driver, '#ia-install');
    await until(driver, 'return installed("wine-game")', 'the Windows game is installed');
    const dir = (await app.invoke('get_state')).ok.installed['wine-game'].dir;
    assert.strictEqual(readFileSync(path.join(dir, 'bin', 'WineGame.exe')).subarray(0, 2).toString(), 'MZ');

    // The first start makes the launcher's Wine prefix, which takes a while.
    await select(driver, 'wine-game');
    await click(driver, '#lib-detail .lib-bar [data-act="play"]');
    await until(driver, 'return document.getElementById("toast").textContent === "Starting Wine Game…"', 'the start toast', 10000);
    // Soon: making the prefix keeps the machine busy, and the toast is brief.
    await painted(driver, 4);
    await app.screenshot('library starting a windows game');
    await until(driver, 'return window.__exits.length > 0', 'the session ends', 170000);
    const [exit] = await driver.executeScript('return window.__exits');
    assert.strictEqual(exit.id, 'wine-game');
    assert.ok(exit.seconds >= 2, JSON.stringify(exit));
    assert.ok(existsSync(path.join(dir, 'bin', 'finished.txt')), 'the game played to its end in its own folder');
    assert.ok(existsSync(path.join(winePrefix, 'drive_c', 'windows')), 'the prefix is in the data folder');
    await painted(driver);
    await app.screenshot('library after a windows game');
  }, { timeout: 200000 });

  check('a game from this PC is added through the dialog, shown selected in the library with its GOG panel, and removed with one click', async () => {
    const { driver } = app;
    // A GOG game's folder: the program beside its goggame-*.info file.
    const gogDir = path.join(root, 'GOG Games', 'Standin Quest');
    mkdirSync(gogDir, { recursive: true });
    const exe = path.join(gogDir, 'Standin_Quest.exe');
    copyFileSync(standin, exe);
    writeFileSync(path.join(gogDir, 'goggame-1207658924.info'), JSON.stringify({ gameId: '1207658924', name: 'Standin Quest' }));
    await answerPicker(driver, 'pick_exe', exe);
    await click(driver, '#titlebar [data-view="library"]');
    await click(driver, '#lib-items [data-act="add-local"]');
    await click(driver, '#ag-add');
    assert.strictEqual(await textOf(driver, '#ag-msg'), "Choose the game's .exe first.");
    await click(driver, '#ag-browse');
    await until(driver, 'return document.getElementById("ag-name").value !== ""', 'the name suggestion');
    assert.strictEqual(await driver.executeScript('return document.getElementById("ag-name").value'), 'Standin Quest');
    assert.strictEqual(await textOf(driver, '#ag-msg'), '', 'the chosen file clears the old message');
    const corners = await driver.executeScript(
      'return getComputedStyle(document.querySelector("#add-game .sheet")).borderTopLeftRadius');
    assert.strictEqual(corners, '10px', 'dialog sheets have 10 px corners');
    await painted(driver);
    await app.screenshot('add a game from this PC');
    await click(driver, '#ag-add');
    await until(driver, 'return document.getElementById("add-game").hidden', 'the dialog closes');
    const local = Object.values((await app.invoke('get_state')).ok.installed).find((r) => r.local);
    assert.ok(local && /^pc-[0-9a-f]{12}$/.test(local.id), JSON.stringify(local));
    assert.strictEqual(await textOf(driver, '#toast'), 'Standin Quest added to your library');
    assert.strictEqual(await driver.executeScript('return libSelected'), local.id);
    // The library lists it, selected, with its letter cover.
    const row = await driver.executeScript(function (id) {
      const el = document.querySelector('#lib-items .lib-item.on');
      const img = el && el.querySelector('img.lib-cover');
      return el && [el.dataset.lib, el.querySelector('.lib-name').textContent, img ? img.getAttribute('src').slice(0, 24) : null,
        getComputedStyle(el).borderTopLeftRadius, document.querySelectorAll(`#lib-items [data-lib="${id}"]`).length];
    }, local.id);
    assert.deepStrictEqual(row, [local.id, 'Standin Quest', 'data:image/svg+xml;utf8,', '10px', 1]);
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-band h1'), 'STANDIN QUEST');
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-stat span'), 'Added from this PC');
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-stat b'), local.exe);
    assert.deepStrictEqual(await driver.executeScript(
      'return Array.from(document.querySelectorAll("#lib-detail .lib-bar .btn")).map((b) => b.textContent)'),
    ['Play', 'Files', 'Remove']);
    // Its GOG panel, from the info file beside it (no GOG Galaxy on this machine).
    await until(driver, 'return !!document.querySelector("#lib-gog .gog-panel")', 'the GOG panel');
    assert.strictEqual(await textOf(driver, '#lib-gog h3'), 'GOG achievements');
    assert.strictEqual(await textOf(driver, '#lib-gog p'),
      'Install GOG Galaxy and sign in: GOG records achievements through it, and Halcyon reads them from there.');
    await painted(driver);
    await app.screenshot('library game from this PC');
    await click(driver, '#lib-detail [data-act="uninstall"]');
    await until(driver, `return !installed(${JSON.stringify(local.id)})`, 'removed at the first click');
    assert.strictEqual(await textOf(driver, '#toast'), 'Standin Quest removed from your library');
    assert.strictEqual(await driver.executeScript(`return !!game(${JSON.stringify(local.id)})`), false, 'gone from the catalog');
    assert.ok(statSync(exe).isFile(), 'its files stay');
  });

  check('the disc dialog refuses an image that is not the game, with the host\'s text', async () => {
    const { driver } = app;
    const bad = path.join(root, 'discs', 'wrong.bin');
    mkdirSync(path.dirname(bad), { recursive: true });
    writeFileSync(bad, Buffer.alloc(2352 * 40, 0x41));
    await answerPicker(driver, 'pick_disc', bad);
    await select(driver, 'disc-game');
    // A game without a cover keeps a placeholder that stands out from its selected row.
    const paint = await driver.executeScript(function () {
      const row = document.querySelector('#lib-items .lib-item.on');
      const ph = row.querySelector('.lib-cover.ph');
      const look = (el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).backgroundImage];
      return ph && { id: row.dataset.lib, row: look(row), ph: look(ph), letter: ph.textContent };
    });
    assert.ok(paint, 'the placeholder is there');
    assert.strictEqual(paint.id, 'disc-game');
    assert.strictEqual(paint.letter, 'D');
    assert.notDeepStrictEqual(paint.ph, paint.row, 'the placeholder is not painted like the row');
    await click(driver, '#lib-detail .lib-bar [data-act="install"]');
    await until(driver, 'return !document.getElementById("disc-ask").hidden', 'the disc dialog opens');
    assert.strictEqual(await driver.executeScript('return document.getElementById("da-continue").disabled'), true);
    await click(driver, '#da-browse');
    await until(driver, 'return document.getElementById("da-msg").textContent !== ""', 'the check answers');
    const host = await app.invoke('check_disc', { path: bad, serial: 'SCUS_944.26' });
    assert.ok(host.err, 'the host refuses the image');
    assert.strictEqual(await textOf(driver, '#da-msg'), host.err);
    assert.strictEqual(await driver.executeScript('return document.getElementById("da-msg").className'), 'form-msg bad');
    assert.strictEqual(await driver.executeScript('return document.getElementById("da-continue").disabled'), true);
    assert.strictEqual(await driver.executeScript('return localStorage.getItem("halcyon.disc.disc-game")'), null);
    await painted(driver);
    await app.screenshot('disc dialog');
    await click(driver, '#da-cancel');
  });

  check('a failed install shows "Failed: " with Retry in Downloads', async () => {
    const { driver } = app;
    await select(driver, 'slow-game');
    await click(driver, '#lib-detail .lib-bar [data-act="install"]');
    await until(driver, 'return !document.getElementById("install-ask").hidden', 'the install dialog opens');
    await click(driver, '#ia-install');
    await click(driver, '#titlebar [data-view="downloads"]');
    await until(driver, 'return (progress["slow-game"] || {}).received > 1e6', 'the download is under way');
    assert.match(await textOf(driver, '#dl-list [data-id="slow-game"] .dl-label'), /^Downloading · \d+ MB of 50 MB$/);
    assert.strictEqual(await textOf(driver, '#dl-badge'), '1');
    await painted(driver);
    await app.screenshot('downloads during an install');
    dropSlow();
    await until(driver, 'return (progress["slow-game"] || {}).phase === "error"', 'the install fails');
    const message = await driver.executeScript('return progress["slow-game"].message');
    assert.ok(message);
    await until(driver, 'return document.getElementById("toast").textContent.startsWith("Slow Game: ")', 'the failure toast');
    assert.strictEqual(await textOf(driver, '#toast'), 'Slow Game: ' + message);
    assert.strictEqual(await textOf(driver, '#dl-list [data-id="slow-game"] .dl-label'), 'Failed: ' + message);
    assert.strictEqual(await textOf(driver, '#dl-list [data-id="slow-game"] [data-act="install"]'), 'Retry');
    assert.strictEqual(await driver.executeScript('return document.getElementById("dl-badge").hidden'), true);
    await painted(driver);
    await app.screenshot('downloads after a failed install');
  });

  check('a paid game bought by card through the test provider\'s page: "Thank you!" and the game in the library', async () => {
    const { driver } = app;
    // The card page's address, as the page hands it to the checkout window.
    await driver.executeScript(function () {
      const host = window.invoke;
      window.invoke = (name, args) => {
        if (name === 'open_checkout') window.__checkoutUrl = args.url;
        return host(name, args);
      };
    });
    await driver.executeAsyncScript(function (done) { loadMe().then(() => done(), done); });
    await driver.executeScript('checkout("skylark")');
    await until(driver, 'return !!document.querySelector("#co-body .co-methods")', 'the saved methods');
    assert.strictEqual(await textOf(driver, '#co-title'), 'Skylark');
    assert.deepStrictEqual(await methodsOf(driver), ['Pay with card', 'Link PayPal', 'Pay once with PayPal']);
    await painted(driver);
    await app.screenshot('checkout dialog');
    await driver.executeScript('[...document.querySelectorAll("#co-body button")].find((b) => b.textContent === "Pay with card").click()');
    await until(driver, 'return !!window.__checkoutUrl', 'the card page opens');
    assert.strictEqual(await textOf(driver, '#co-msg'), 'Finish paying in the card window…');

    await decideOnPage(await driver.executeScript('return window.__checkoutUrl'), { card: '4242', save: '1', action: 'pay' });
    await thanked(driver);
    assert.strictEqual(await textOf(driver, '#co-done-line'), 'Skylark is in your library.');
    await click(driver, '#co-library');
    assert.strictEqual(await driver.executeScript('return document.getElementById("checkout").hidden'), true);
    assert.strictEqual(await driver.executeScript('return visibleView()'), 'library');
    assert.strictEqual(await textOf(driver, '#lib-items .lib-item.on .lib-name'), 'Skylark');
    // Skylark is a pre-order: owned, it waits for its release date.
    assert.match(await textOf(driver, '#lib-detail .lib-bar .btn'), /^In your library · /);
    assert.strictEqual(await textOf(driver, '#lib-loan h3'), 'Pass It On');
    await driver.executeScript('document.getElementById("lib-loan").scrollIntoView({ block: "center" })');
    await painted(driver);
    await app.screenshot('library loan panel');

    // Credit granted by the owner's tool shows on the Halcyon credit card.
    giveCredit('player@example.org', 1250);
    await click(driver, '#titlebar [data-view="settings"]');
    await until(driver, 'return (document.getElementById("credit-balance") || {}).textContent === "$12.50"', 'the balance');
    await until(driver, 'return /Visa/.test(document.getElementById("card-payment").textContent)', 'the saved card');
    await painted(driver);
    await app.screenshot('settings credit');
  });

  check('a credit purchase pays from the Halcyon credit balance', async () => {
    const { driver } = app;
    await driver.executeScript('checkout("paid-one")');
    await until(driver, 'return !!document.querySelector("#co-body .co-methods")', 'the saved methods');
    const methods = await methodsOf(driver);
    assert.strictEqual(methods[0], 'Pay $10.00 USD · Halcyon credit ($12.50)');
    assert.strictEqual(methods[1], 'Pay $10.00 USD · Visa •••• 4242');
    await driver.executeScript('document.querySelector("#co-body [data-co=\'0\']").click()');
    await thanked(driver);
    assert.strictEqual(await textOf(driver, '#co-done-line'), 'Paid One is in your library.');
    assert.strictEqual((await asPlayer('/credit')).data.balance, 250);
    await click(driver, '#co-library');
    assert.strictEqual(await textOf(driver, '#lib-items .lib-item.on .lib-name'), 'Paid One');
    assert.strictEqual(await textOf(driver, '#lib-detail .lib-bar .btn'), 'Install');
  });

  check('a copy put up for sale and bought by another account pays the seller its price less the fee', async () => {
    const { driver } = app;
    await select(driver, 'paid-one');
    await click(driver, '#lib-detail [data-act="sell"]');
    await until(driver, 'return !document.getElementById("sell").hidden', 'the sell dialog');
    assert.strictEqual(await textOf(driver, '#sell-title'), 'Sell Paid One');
    assert.strictEqual(await driver.executeScript('return document.getElementById("sell-price").value'), '7.00');
    assert.strictEqual(await textOf(driver, '#sell-info'),
      'You get $6.30 in Halcyon credit when it sells (Halcyon keeps 10%). Allowed: $2.50 to $10.00.');
    await painted(driver);
    await app.screenshot('sell dialog');
    await click(driver, '#sell-ok');
    await until(driver, 'return document.getElementById("sell").hidden', 'the dialog closes');
    assert.strictEqual(await textOf(driver, '#toast'), 'Paid One is up for sale');
    await until(driver, 'return !!document.querySelector("#lib-loan .loan-sale")', 'the listing in the panel');
    assert.strictEqual(await textOf(driver, '#lib-loan .loan-sale'), 'For sale at $7.00');

    const { listings } = (await asFriend('/market?game=paid-one')).data;
    assert.strictEqual(listings.length, 1, JSON.stringify(listings));
    assert.deepStrictEqual([listings[0].price_cents, listings[0].username], [700, 'player']);
    giveCredit('friend@example.org', 1000);
    const bought = await asFriend(`/market/${listings[0].id}/buy`, {});
    assert.strictEqual(bought.status, 200, JSON.stringify(bought.data));
    assert.strictEqual((await asFriend('/credit')).data.balance, 300);
    assert.ok((await asFriend('/owned')).data.owned.some((o) => o.game === 'paid-one'));
    // The seller had $2.50 and gets floor(700 × 0.9) = 630 cents.
    assert.strictEqual((await asPlayer('/credit')).data.balance, 250 + 630);
    assert.ok(!(await asPlayer('/owned')).data.owned.some((o) => o.game === 'paid-one'), 'the copy left the seller');

    await driver.executeAsyncScript(function (done) { refreshState().then(() => loadMe()).then(() => loadWallet()).then(() => done(), done); });
    await click(driver, '#titlebar [data-view="library"]');
    assert.strictEqual(await driver.executeScript('return !!document.querySelector("#lib-items [data-lib=\'paid-one\']")'), false,
      'gone from the library');
    await driver.executeScript('openGame("paid-one")');
    assert.strictEqual(await textOf(driver, '.game-buy [data-act="buy"]'), 'Buy · $10.00 USD');
    await click(driver, '#titlebar [data-view="settings"]');
    await until(driver, 'return document.getElementById("credit-balance").textContent === "$8.80"', 'the new balance');
  });

  check('lending a copy to a friend: the panel reads "Lent to …" and the friend has it', async () => {
    const { driver } = app;
    assert.strictEqual((await asFriend('/friends/request', { username: 'player' })).status, 200);
    assert.strictEqual((await asPlayer('/friends/respond', { username: 'friend', accept: true })).status, 200);
    await select(driver, 'skylark');
    await click(driver, '#lib-detail [data-act="lend"]');
    await until(driver, 'return !document.getElementById("lend").hidden', 'the lend dialog');
    assert.strictEqual(await textOf(driver, '#lend-title'), 'Lend Skylark');
    const friendName = await textOf(driver, '#lend-friend option');
    assert.match(friendName, /\(@friend\)$/);
    await click(driver, '#lend-ok');
    await until(driver, 'return document.getElementById("lend").hidden', 'the dialog closes');
    await until(driver, 'return /^Lent to /.test((document.querySelector("#lib-loan h3") || {}).textContent)', 'the lent panel');
    // The friend set no display name, so the service shows their username.
    assert.strictEqual(await textOf(driver, '#lib-loan h3'), 'Lent to friend');
    assert.match(await textOf(driver, '#lib-loan p'), /^It comes back on .+\. You can't play it until then\.$/);
    assert.strictEqual(await textOf(driver, '#lib-loan [data-act="loan-end"]'), 'Take it back now');
    const borrowed = (await asFriend('/loans')).data.borrowed;
    assert.deepStrictEqual(borrowed.map((l) => l.game), ['skylark']);
    await driver.executeScript('document.getElementById("lib-loan").scrollIntoView({ block: "center" })');
    await painted(driver);
    await app.screenshot('library lent panel');
  });

  check('a saved card that asks to confirm continues in the checkout window', async () => {
    const { driver } = app;
    // The card that confirms each payment, saved through the provider's page.
    const added = await asPlayer('/card/add', {});
    assert.strictEqual(added.status, 200, JSON.stringify(added.data));
    await decideOnPage(added.data.url, { card: '3155', action: 'save' });
    await driver.executeScript('window.__checkoutUrl = null');
    await driver.executeScript('checkout("paid-two")');
    await until(driver, 'return !!document.querySelector("#co-body .co-methods")', 'the saved methods');
    assert.deepStrictEqual(await methodsOf(driver),
      ['Pay $4.00 USD · Halcyon credit ($8.80)', 'Pay $4.00 USD · Visa •••• 3155', 'Use another card', 'Link PayPal', 'Pay once with PayPal']);
    await painted(driver);
    await app.screenshot('checkout dialog with saved methods');
    await driver.executeScript('document.querySelector("#co-body [data-co=\'1\']").click()');
    await until(driver, 'return !!window.__checkoutUrl', 'the card page opens');
    assert.strictEqual(await textOf(driver, '#co-msg'), 'Finish paying in the card window…');
    const url = await driver.executeScript('return window.__checkoutUrl');
    // The checkout window is a window of its own on the display: the whole
    // screen shows it, once it has had a moment to load the page.
    await new Promise((r) => setTimeout(r, 3000));
    try {
      execFileSync('import', ['-window', 'root', path.join(outDir, 'checkout-window.png')]);
    } catch (e) {
      console.error(`no checkout window screenshot: ${e.message}`);
    }
    await decideOnPage(url, { card: '3155', action: 'pay' });
    await thanked(driver);
    assert.strictEqual(await textOf(driver, '#co-done-line'), 'Paid Two is in your library.');
    assert.ok((await asPlayer('/owned')).data.owned.some((o) => o.game === 'paid-two'));
    assert.strictEqual((await asPlayer('/credit')).data.balance, 880, 'the card paid, not the credit');
    await click(driver, '#co-library');
  });
});
