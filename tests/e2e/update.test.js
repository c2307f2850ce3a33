// The Publish page and the launcher update in the real launcher against the
// reference store service: the waiting-list form, an older release that is
// left alone, and a newer signed release that covers the window, runs the
// installer silently and starts the launcher again from its old path.
import assert from 'node:assert';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after } from 'node:test';
import { By } from 'selenium-webdriver';
import { binary, launcherSuite, repo, tempRoot } from './lib/launcher.js';
import { painted, started, textOf } from './lib/page.js';

const storeBin = path.join(repo, 'build/service/halcyon-store');
const installerStandin = path.join(repo, 'build/tests/update_standin/halcyon-update-standin');
const root = tempRoot();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the launcher this test lets replace itself: a copy, never the build's own

const appDir = path.join(root, 'app');
const program = path.join(appDir, 'halcyon');
mkdirSync(appDir);
copyFileSync(binary, program);
// What the installer puts in its place: a launcher that notes it was started.
const marker = path.join(root, 'restarted');
const newLauncher = path.join(root, 'new-launcher');
writeFileSync(newLauncher, `#!/bin/sh\necho "started with [$*]" > '${marker}'\n`, { mode: 0o755 });
const installerLog = path.join(root, 'installer.log');

// ---- the release: the installer stand-in past the minimum size, signed by the store's key

const releases = path.join(root, 'releases');
mkdirSync(releases);
const setup = path.join(releases, 'Halcyon-setup');
copyFileSync(installerStandin, setup);
if (statSync(setup).size < 600000) truncateSync(setup, 600000);
const publish = (version) => writeFileSync(path.join(releases, 'release.json'), JSON.stringify({ version, file: 'Halcyon-setup' }));
// Older than the build's 0.2.10 by number, newer by text.
publish('0.2.9');
const key = path.join(root, 'release.key');
const pub = execFileSync(storeBin, ['keygen', '--out', key], { encoding: 'utf8' }).trim();

// Releases are fetched through a slow line, as a real installer download is:
// the notice stays up long enough to be seen.
let storeUrl = '';
const line = http.createServer((req, res) => {
  setTimeout(() => {
    http.get(storeUrl + req.url, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    }).on('error', () => res.destroy());
  }, 1500);
});
await new Promise((r) => line.listen(0, '127.0.0.1', r));
const lineUrl = `http://127.0.0.1:${line.address().port}`;

// The store prints its public URL, the slow line's; it listens on a port chosen here.
const storePort = await new Promise((resolve) => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});
storeUrl = `http://127.0.0.1:${storePort}`;
const store = spawn(storeBin, ['--listen', `127.0.0.1:${storePort}`, '--data', path.join(root, 'store'),
  '--catalog', path.join(repo, 'page/catalog.json'), '--releases', releases, '--signing-key', key, '--public-url', lineUrl],
{ stdio: ['ignore', 'pipe', 'pipe'] });
await new Promise((resolve, reject) => {
  let out = '';
  store.stdout.on('data', (d) => {
    out += d;
    if (out.includes('halcyon-store listening on')) resolve();
  });
  store.once('exit', (code) => reject(new Error(`halcyon-store exited with ${code}`)));
});
after(() => {
  store.kill();
  line.close();
  line.closeAllConnections();
});

const env = {
  HALCYON_STORE_URL: storeUrl,
  HALCYON_UPDATE_PREFIX: `${lineUrl}/releases/`,
  HALCYON_UPDATE_PUBKEY: pub,
  TMPDIR: path.join(root, 'tmp'),
  HALCYON_UPDATE_STANDIN_LOG: installerLog,
  HALCYON_UPDATE_STANDIN_FROM: newLauncher,
  HALCYON_UPDATE_STANDIN_TO: program,
};
mkdirSync(env.TMPDIR);

const waitForFile = async (file, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    if (existsSync(file) && readFileSync(file, 'utf8')) return readFileSync(file, 'utf8');
  }
  return null;
};

launcherSuite('publish and the launcher update', { env, program, root: path.join(root, 'launcher') }, (app, check) => {
  check('an older release is left alone and the waiting-list form puts a developer on the list', async () => {
    const { driver } = app;
    assert.strictEqual(await started(driver), true);
    // The check at load saw 0.2.9; one more, awaited, shows it starts nothing.
    await driver.executeAsyncScript(function (done) { checkUpdate().then(() => done(), done); });
    assert.strictEqual(await driver.executeScript('return !!document.getElementById("update-cover")'), false);

    await driver.findElement(By.css('#titlebar [data-view="publish"]')).click();
    assert.strictEqual(await textOf(driver, '#view-publish h1'), 'Publish on Halcyon');
    await driver.findElement(By.id('notify-email')).sendKeys('dev@studio.test');
    await driver.findElement(By.id('notify-game')).sendKeys('Night Harbour');
    await driver.findElement(By.css('#notify-form button')).click();
    await driver.wait(async () => (await textOf(driver, '#notify-msg')) !== '', 10000, 'the form answers');
    assert.strictEqual(await textOf(driver, '#notify-msg'), 'You\'re on the list. Thanks!');
    assert.strictEqual(await driver.executeScript('return document.getElementById("notify-msg").className'), 'form-msg ok');
    assert.strictEqual(await driver.findElement(By.id('notify-email')).getAttribute('value'), '');
    await painted(driver);
    await app.screenshot('publish page');
  });

  check('a newer signed release covers the window, runs the installer silently and starts the launcher again', async () => {
    const { driver } = app;
    publish('0.3.0');
    // The two-minute timer would run this same check.
    await driver.executeScript('checkUpdate(); return true');
    await driver.wait(() => driver.executeScript('return !!document.getElementById("update-cover")'), 10000, 'the notice');
    const notice = await driver.executeScript(function () {
      const cover = document.getElementById('update-cover');
      const r = cover.getBoundingClientRect();
      const close = document.getElementById('w-close').getBoundingClientRect();
      const top = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
      return {
        lines: [...cover.children].map((p) => p.textContent),
        whole: r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight,
        overTitleBar: cover.contains(top),
        background: getComputedStyle(cover).backgroundColor,
      };
    });
    assert.deepStrictEqual(notice, {
      lines: ['Updating Halcyon to 0.3.0…', 'It reopens by itself in a few seconds.'],
      whole: true,
      overTitleBar: true,
      background: 'rgba(11, 12, 16, 0.92)',
    });
    await painted(driver);
    await app.screenshot('update notice');

    // The launcher ends; the installer runs with /S, then the new launcher starts from the old path.
    assert.strictEqual(await waitForFile(marker, 20000), 'started with []\n', 'the launcher started again');
    assert.strictEqual(readFileSync(installerLog, 'utf8'), '/S\n');
    assert.ok(!existsSync(newLauncher) && readFileSync(program, 'utf8').startsWith('#!/bin/sh'), 'the installer replaced the launcher');
  });
});
