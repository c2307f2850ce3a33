// Achievements, play time, notifications and sounds in the real launcher
// against the reference store service: the stand-in game saves part-way
// through its run and the pop-up comes while it runs; the library's progress
// panels; a game from this PC; the notification stack; the sound settings
// across a restart.
import assert from 'node:assert';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { launcherSuite, repo, tempRoot } from './lib/launcher.js';
import { click, painted, select, started, textOf, until } from './lib/page.js';
import { register, standin, startStore } from './lib/store.js';

const root = tempRoot();
const catalogFile = path.join(root, 'catalog.json');
writeFileSync(catalogFile, readFileSync(path.join(repo, 'page/catalog.json')));
const storeUrl = await startStore({ catalogFile, data: path.join(root, 'store') });
const token = await register(storeUrl, 'player@example.org');
const account = () => fetch(`${storeUrl}/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());

// The stand-in saves when told to and plays until told to stop.
const saveNow = path.join(root, 'save-now');
const stopNow = path.join(root, 'stop-now');
const touch = (file) => writeFileSync(file, '');
const env = {
  HALCYON_STORE_URL: storeUrl, HALCYON_STANDIN_SECONDS: '120', HALCYON_STANDIN_SAVE_FILE: saveNow, HALCYON_STANDIN_STOP_FILE: stopNow,
};
// Sessions of 5 s or less are not reported; these run a little longer.
const longEnough = (driver) => until(driver, 'return playStart > 0 && Date.now() - playStart > 6500', 'a session worth reporting', 20000);
const demo = JSON.parse(readFileSync(catalogFile, 'utf8')).games.find((g) => g.id === 'skylark-demo');
const firstFlight = demo.achievements.find((a) => a.rule.type === 'levels' && a.rule.value === 1);

const cardTitles = (driver, kind) => driver.executeScript(function (k) {
  return Array.from(document.querySelectorAll('#notify-stack .ncard' + (k ? '.k-' + k : '') + ' .n-title')).map((e) => e.textContent);
}, kind || '');

launcherSuite('achievements, play time, notifications and sounds', { env, root: path.join(root, 'launcher') }, (app, check) => {
  check('the stand-in game clears a level while it runs: the pop-up, then the Progress and Achievements panels', async () => {
    const { driver } = app;
    assert.strictEqual(await started(driver), true);
    assert.deepStrictEqual(await app.invoke('set_token', { token }), { ok: null });
    await driver.executeAsyncScript(function (done) { refreshState().then(() => done(), done); });
    await driver.executeAsyncScript(function (done) { startInstall('skylark-demo').then(() => done(), done); });
    await driver.executeScript(function () {
      window.__exits = [];
      halcyon.listen('game-exit', (e) => window.__exits.push(e.payload));
    });
    await select(driver, 'skylark-demo');
    assert.strictEqual(await driver.executeScript('return document.querySelector("#lib-ach") !== null'), true,
      'the Achievements panel shows before any play');
    await click(driver, '#lib-detail .lib-bar [data-act="play"]');
    await until(driver, 'return playingNow === "skylark-demo"', 'the session starts', 15000);
    // Once the poll has seen the save folder, the game writes its save.
    await until(driver, 'return Object.prototype.hasOwnProperty.call(saveStamps, "skylark-demo")', 'the first stamp', 15000);
    touch(saveNow);
    await until(driver, 'return document.querySelector("#notify-stack .ncard.k-achievement") !== null',
      'the achievement pops up', 20000);
    assert.deepStrictEqual(await driver.executeScript('return window.__exits'), [], 'while the game still runs');
    assert.deepStrictEqual(await cardTitles(driver, 'achievement'), [firstFlight.title]);
    assert.strictEqual(await textOf(driver, '#notify-stack .ncard.k-achievement .n-label'), 'Achievement unlocked');
    // Straight away: the card lives 7 s and frames come slowly while the game runs.
    await app.screenshot('achievement pop-up while playing');

    await longEnough(driver);
    touch(stopNow);
    await until(driver, 'return window.__exits.length > 0', 'the session ends', 30000);
    await until(driver, 'return document.querySelector("#lib-progress") !== null && /played$/.test(document.querySelector("#lib-ach .panel-figure").textContent)',
      'the panels show the session', 15000);
    assert.strictEqual(await textOf(driver, '#lib-progress .panel-figure'), '33%');
    assert.strictEqual(await textOf(driver, '#lib-progress p'), '1 of 3 levels cleared · 0 gold · 2 of 9 shards');
    assert.strictEqual(await textOf(driver, '#lib-ach .panel-figure'), `1 of ${demo.achievements.length} · 1 min played`);
    const on = await driver.executeScript(
      'return Array.from(document.querySelectorAll("#lib-ach .ach-tile.on b")).map((b) => b.textContent)');
    assert.deepStrictEqual(on, [firstFlight.title]);

    // The account has the achievement and the session.
    const me = await account();
    assert.deepStrictEqual(me.stats.achievements, [{ game: 'skylark-demo', ach: firstFlight.id }]);
    assert.strictEqual(me.stats.playtime.length, 1);
    assert.ok(me.stats.playtime[0].seconds >= 6, JSON.stringify(me.stats));
    await driver.executeScript('document.querySelectorAll("#notify-stack .ncard").forEach((c) => c.remove())');
    await painted(driver);
    await app.screenshot('library progress and achievements');
  });

  check('a game added from this PC unlocks "Welcome Aboard" at its first start and reports nothing to the account', async () => {
    const { driver } = app;
    // A copy of its own, since the stand-in saves beside its program.
    const exe = path.join(root, 'pc-games', 'Lantern', 'lantern');
    mkdirSync(path.dirname(exe), { recursive: true });
    copyFileSync(standin, exe);
    const added = await app.invoke('add_local_game', { path: exe, title: 'Lantern' });
    assert.ok(added.ok, JSON.stringify(added));
    const id = added.ok;
    await driver.executeAsyncScript(function (done) { refreshState().then(() => done(), done); });
    const before = await account();
    await driver.executeScript('document.querySelectorAll("#notify-stack .ncard").forEach((c) => c.remove()); me = null');
    rmSync(stopNow, { force: true });
    await select(driver, id);
    await click(driver, '#lib-detail .lib-bar [data-act="play"]');
    await until(driver, 'return document.querySelector("#notify-stack .ncard.k-achievement") !== null', 'the pop-up', 15000);
    assert.deepStrictEqual(await cardTitles(driver, 'achievement'), ['Welcome Aboard']);
    await longEnough(driver);
    touch(stopNow);
    // The exit reads the account again once its reports are done.
    await until(driver, 'return me !== null', 'the session ends and the account is read', 30000);
    assert.ok(await driver.executeScript('return playLog[arguments[0]].s', id) > 5, 'a session long enough to report');
    assert.deepStrictEqual(await account(), before);
    assert.strictEqual(await textOf(driver, '#lib-ach .panel-figure'), '1 of 6');
  });

  check('notifications stack at the bottom right, four at most, each kind in its colours', async () => {
    const { driver } = app;
    await driver.executeScript(function () {
      notify({ kind: 'system', title: 'Pushed out', body: 'The oldest card goes first.' });
      notify({ kind: 'download', title: 'Skylark Demo is ready', body: 'Click to play.', action: () => play('skylark-demo') });
      notify({ kind: 'friend', title: 'New friend request', body: 'Someone wants to be your friend.' });
      notify({ kind: 'message', title: 'New message', body: 'You have 2 unread messages, and this line is long enough to be cut short.' });
      notify({ kind: 'achievement', title: 'First Flight', body: 'Clear your first level.', icon: RULE_ICONS.levels });
    });
    assert.deepStrictEqual(await cardTitles(driver),
      ['Skylark Demo is ready', 'New friend request', 'New message', 'First Flight']);
    const box = await driver.executeScript(function () {
      const r = document.getElementById('notify-stack').getBoundingClientRect();
      const body = document.querySelector('#notify-stack .k-message .n-body');
      return { right: innerWidth - r.right, bottom: innerHeight - r.bottom, width: r.width,
        cut: body.scrollWidth > body.clientWidth, edge: getComputedStyle(document.querySelector('.ncard.k-message')).borderLeftColor };
    });
    assert.deepStrictEqual(box, { right: 18, bottom: 18, width: 340, cut: true, edge: 'rgb(59, 167, 255)' });
    await painted(driver);
    await app.screenshot('notification stack');
    // The dismiss button leaves the game alone.
    await click(driver, '#notify-stack .k-download .n-x');
    await until(driver, 'return !document.querySelector("#notify-stack .k-download")', 'the card goes', 5000);
    assert.strictEqual(await driver.executeScript('return playingNow'), null);
  });

  check('the Notification sounds card changes a kind\'s sound, and the choice survives a restart', async () => {
    let { driver } = app;
    await click(driver, '#titlebar [data-view="settings"]');
    const choice = 'select[data-kind="achievement"]';
    assert.strictEqual(await driver.executeScript(`return document.querySelector('${choice}').value`), 'crystal');
    await driver.findElement(By.css(`${choice} option[value="chime"]`)).click();
    await until(driver, 'return soundCfg.kinds.achievement === "chime"', 'the choice is taken', 5000);
    assert.strictEqual(await driver.executeScript('return JSON.parse(localStorage.getItem("halcyon.sounds")).kinds.achievement'), 'chime');
    await driver.executeScript('document.querySelectorAll("#notify-stack .ncard").forEach((c) => c.remove())');
    await painted(driver);
    await app.screenshot('notification sounds card');

    driver = await app.restart();
    assert.strictEqual(await started(driver), true);
    await click(driver, '#titlebar [data-view="settings"]');
    assert.strictEqual(await driver.executeScript(`return document.querySelector('${choice}').value`), 'chime');
    assert.strictEqual(await driver.executeScript('return soundCfg.kinds.message'), 'pop');
    assert.strictEqual(await textOf(driver, '#settings-cards > .card:first-child h3'), 'Notification sounds');
  });
});
