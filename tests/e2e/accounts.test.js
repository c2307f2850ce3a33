// Accounts in the real launcher against the reference store service: the
// sign-in dialog and its errors, registering, the chip and the Account card,
// staying signed in over a restart, signing out, a session ended on the
// service, and owner sign-up.
import assert from 'node:assert';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { launcherSuite, repo, tempRoot } from './lib/launcher.js';
import { click, started, textOf, until } from './lib/page.js';
import { register, startStore } from './lib/store.js';

const root = tempRoot();
const ownerCode = 'owner-code-for-tests';
writeFileSync(path.join(root, 'owner-code'), ownerCode + '\n');
const storeUrl = await startStore({ catalogFile: path.join(repo, 'page/catalog.json'), data: path.join(root, 'store'),
  args: ['--owner-code-file', path.join(root, 'owner-code')] });

const PASSWORD = 'correct horse battery';

launcherSuite('accounts', { env: { HALCYON_STORE_URL: storeUrl }, root: path.join(root, 'launcher') }, (app, check) => {
  const hostToken = async () => (await app.invoke('get_state')).ok.settings.token;
  const type = async (css, text) => {
    const field = await app.driver.findElement(By.css(css));
    await field.clear();
    await field.sendKeys(text);
  };
  // Waits for the welcome card: it comes after the account, achievements and presence have loaded.
  const welcome = async (want) => {
    await until(app.driver, 'return [...document.querySelectorAll("#notify-stack .ncard.k-system")]' +
      '.some((c) => c.querySelector(".n-title").textContent + " | " + c.querySelector(".n-body").textContent === arguments[0])',
    'the welcome: ' + want, 10000, want);
  };
  // Before a screenshot: the fades and slides have ended. (Waiting for frames can take
  // minutes on a loaded machine while a blurred dialog backdrop is drawn.)
  const settled = () => until(app.driver, 'return document.getAnimations().every((a) => a.playState !== "running" || ' +
    'a.effect.getTiming().iterations === Infinity)', 'the animations to end', 10000);
  const signedOut = async () => {
    await until(app.driver, 'return me === null && document.getElementById("me-name").textContent === "Sign in"', 'the signed-out chip');
  };

  check('the dialog in both modes; a refusal stays in it; registering signs in with a welcome', async () => {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    assert.strictEqual(await started(driver), true);
    assert.strictEqual(await textOf(driver, '#me-name'), 'Sign in');
    await click(driver, '#me-chip');
    assert.strictEqual(await textOf(driver, '#auth-title'), 'Sign in to Halcyon');
    assert.strictEqual(await driver.executeScript('return document.activeElement.id'), 'auth-email');
    await settled();
    await app.screenshot('accounts sign-in dialog');

    await click(driver, '#auth-swap');
    assert.strictEqual(await textOf(driver, '#auth-title'), 'Create your Halcyon account');
    await type('#auth-email', 'ada.lovelace@example.org');
    await type('#auth-pass', 'short');
    await click(driver, '#auth-submit');
    await until(driver, 'return document.getElementById("auth-msg").classList.contains("bad")', 'the refusal');
    assert.strictEqual(await textOf(driver, '#auth-msg'), 'the password must be at least 8 characters');
    await settled();
    await app.screenshot('accounts sign-in dialog error');

    await type('#auth-pass', PASSWORD);
    await click(driver, '#auth-submit');
    await until(driver, 'return document.getElementById("auth").hidden && me !== null', 'signed in');
    await welcome('Welcome, ada_lovelace | You\'re signed in.');
    assert.strictEqual(await textOf(driver, '#me-name'), 'ada_lovelace');
    assert.strictEqual(await textOf(driver, '#me-av'), 'A');
    assert.ok(await hostToken(), 'the host keeps the session');
    await settled();
    await app.screenshot('accounts signed-in chip');

    await click(driver, '#titlebar [data-view="settings"]');
    assert.strictEqual(await textOf(driver, '#card-account p'), 'Signed in as ada_lovelace (@ada_lovelace)');
    assert.strictEqual(await textOf(driver, '#acct-btn'), 'Sign out');
    await driver.executeScript('document.getElementById("card-account").scrollIntoView({ block: "center" })');
    await settled();
    await app.screenshot('accounts account card');
  }, { timeout: 120000 });

  check('a restart stays signed in; signing out returns to the store signed out', async () => {
    const driver = await app.restart();
    assert.strictEqual(await started(driver), true);
    await until(driver, 'return document.getElementById("me-name").textContent === "ada_lovelace"', 'signed in after the restart');
    await click(driver, '#titlebar [data-view="settings"]');
    await click(driver, '#acct-btn');
    await signedOut();
    assert.strictEqual(await driver.executeScript('return visibleView()'), 'store');
    assert.strictEqual(await hostToken(), '');
  });

  check('a session ended on the service signs the page out at the next load', async () => {
    const { driver } = app;
    await click(driver, '#me-chip');
    await type('#auth-email', 'ada.lovelace@example.org');
    await type('#auth-pass', PASSWORD);
    await click(driver, '#auth-submit');
    await until(driver, 'return me !== null && document.getElementById("me-name").textContent === "ada_lovelace"', 'signed in again');
    const token = await hostToken();
    const ended = await fetch(`${storeUrl}/auth/logout`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    assert.strictEqual(ended.status, 200);

    await app.restart();
    assert.strictEqual(await started(app.driver), true);
    await signedOut();
    assert.strictEqual(await hostToken(), '', 'the ended session is forgotten');
  });

  check('owner sign-up makes a CEO account: its welcome, the badge on the chip, a pre-order offers Install', async () => {
    const { driver } = app;
    await until(driver, 'return !!document.querySelector("#hero .hero-actions .btn")', 'the hero');
    assert.strictEqual(await textOf(driver, '#hero .hero-actions .btn'), 'Pre-purchase · $9.99 USD');
    await click(driver, '#me-chip');
    await click(driver, '#auth-owner-link');
    assert.strictEqual(await textOf(driver, '#auth-title'), 'Owner account');
    await type('#auth-email', 'boss@example.org');
    await type('#auth-pass', PASSWORD);
    await type('#auth-owner', 'not the code');
    await settled();
    await app.screenshot('accounts owner sign-up dialog');
    await click(driver, '#auth-submit');
    await until(driver, 'return document.getElementById("auth-msg").classList.contains("bad")', 'the refusal');
    assert.strictEqual(await textOf(driver, '#auth-msg'), 'that owner code is not right');

    await type('#auth-owner', ownerCode);
    await click(driver, '#auth-submit');
    await until(driver, 'return document.getElementById("auth").hidden && me !== null', 'signed in as the owner');
    await welcome('Welcome, boss | CEO access: every game is yours.');
    assert.strictEqual(await driver.executeScript('return document.querySelector("#me-chip .badge.b-ceo").title'), 'CEO');
    await until(driver, 'return document.querySelector("#hero .hero-actions .btn").textContent === "Install"', 'Install on the pre-order');
    await settled();
    await app.screenshot('accounts ceo chip');
  });

  check('a second player asks to be friends and chats; names and messages show as text', async () => {
    const { driver } = app;
    const hostile = '<img src=x onerror=pwned=1>';
    const call = async (method, route, token, body) => {
      const res = await fetch(`${storeUrl}${route}`, { method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body ? JSON.stringify(body) : undefined });
      const answer = await res.json();
      assert.ok(res.ok, `${route}: ${JSON.stringify(answer)}`);
      return answer;
    };
    const bob = await register(storeUrl, 'bob.builder@example.org');
    await call('POST', '/me', bob, { display_name: hostile, username: 'bob_builder', bio: '</style>' + hostile, accent: '#1f7fd8', background: '', showcase: [] });
    await call('POST', '/friends/request', bob, { username: 'boss' });
    await driver.executeAsyncScript(function (done) { heartbeat().then(() => done(), done); });
    await until(driver, 'return [...document.querySelectorAll("#notify-stack .n-title")].some((t) => t.textContent === "New friend request")',
      'the friend request notification');
    await click(driver, '#titlebar [data-view="friends"]');
    await until(driver, 'return !!document.querySelector("#fr-requests [data-act=fr-accept]")', 'the request');
    assert.strictEqual(await textOf(driver, '#fr-requests .fr-name'), hostile);
    await settled();
    await app.screenshot('friends request');
    await click(driver, '#fr-requests [data-act="fr-accept"]');
    await until(driver, 'return !!document.querySelector("#fr-items [data-act=chat]")', 'bob among the friends');

    await call('POST', '/presence', bob, { playing: 'skylark-demo' });
    await call('POST', '/messages/boss', bob, { body: 'hello ' + hostile + '\nsecond line' });
    await click(driver, '#fr-items [data-act="chat"]');
    await until(driver, 'return document.querySelectorAll("#chat-log .bubble").length === 1', 'the message');
    assert.strictEqual(await textOf(driver, '#chat-log .bubble-text'), 'hello ' + hostile + ' second line');
    assert.strictEqual(await textOf(driver, '.chat-head .fr-sub'), 'Playing Skylark Demo · 0 achievements');
    const field = await driver.findElement(By.css('#chat-text'));
    // Enter sends: the notification cards may cover the Send button for a few seconds.
    await field.sendKeys('hi bob', Key.RETURN);
    await until(driver, 'return document.querySelectorAll("#chat-log .bubble.mine").length === 1', 'the reply');
    const seen = await call('GET', '/messages/boss?after=0', bob);
    assert.deepStrictEqual(seen.messages.map((m) => [m.body, m.mine]), [['hello ' + hostile + '\nsecond line', true], ['hi bob', false]]);
    assert.strictEqual(await driver.executeScript('return window.pwned === undefined && !document.querySelector("#view-friends img")'), true);
    await settled();
    await app.screenshot('friends chat');

    await click(driver, '.chat-head [data-act="profile"]');
    await until(driver, 'return !!document.querySelector("#view-profile .pf-name")', 'the friend\'s profile');
    assert.strictEqual(await textOf(driver, '#view-profile .pf-name'), hostile);
    assert.strictEqual(await textOf(driver, '#view-profile .bio'), '</style>' + hostile);
    assert.strictEqual(await textOf(driver, '#view-profile .pf-btns'), 'MessageRemove friend');
    assert.strictEqual(await driver.executeScript('return window.pwned === undefined && !document.querySelector("#view-profile img[src=x]")'), true);
    await settled();
    await app.screenshot('profile of a friend');
    await click(driver, '#me-chip');
    await until(driver, 'return document.querySelector("#view-profile .pf-name")?.textContent === "boss"', 'one\'s own profile');
    assert.ok((await textOf(driver, '#view-profile .pf-main')).includes('Skylark'), 'a CEO has every paid game');
    await settled();
    await app.screenshot('profile own');
  }, { timeout: 120000 });

  check('editing one\'s own profile: picture, name, bio, accent and background, seen on it after saving', async () => {
    const { driver } = app;
    const hostile = '<img src=x onerror=pwned=1>';
    await click(driver, '#me-chip');
    await until(driver, 'return document.querySelector("#view-profile .pf-name")?.textContent === "boss"', 'one\'s own profile');
    await click(driver, '#view-profile [data-act="pf-edit"]');
    await until(driver, 'return !!document.querySelector("#pf-editor .pf-edit")', 'the editor');
    assert.strictEqual(await driver.executeScript('return document.getElementById("pf-username")'), null, 'a CEO keeps the username');
    assert.strictEqual(await textOf(driver, '.pf-note'), 'Achievements you unlock on this PC can be shown here.');
    await type('#pf-display', 'The Boss');
    const bio = await driver.findElement(By.css('#pf-bio'));
    await bio.clear();
    await bio.sendKeys('runs the store', Key.ENTER, '</style>' + hostile);
    await click(driver, '.pf-swatch:nth-child(5)');
    await click(driver, '.pf-bg:nth-child(2)');
    const background = await driver.executeScript('return document.querySelector(".pf-bg.on").dataset.url');
    await driver.findElement(By.css('#pf-file')).sendKeys(path.join(repo, 'page/logo.png'));
    await until(driver, 'return /^data:image\\/png;/.test(document.querySelector(".pf-pic .avatar img")?.src || "")', 'the picture previewed');
    for (const [shot, where] of [['profile editor', 'document.getElementById("view-profile").scrollTop = 0'],
      ['profile editor fields', 'document.getElementById("pf-editor").scrollIntoView({ block: "start" })'],
      ['profile editor end', 'document.getElementById("pf-save").scrollIntoView({ block: "center" })']]) {
      await driver.executeScript(where);
      await settled();
      await app.screenshot(shot);
    }

    await click(driver, '#pf-save');
    await until(driver, 'return document.getElementById("toast").textContent === "Profile saved"', 'the profile saved');
    assert.strictEqual(await textOf(driver, '#view-profile .pf-name'), 'The Boss');
    assert.strictEqual(await driver.executeScript('return document.querySelector("#view-profile .bio").textContent'),
      'runs the store\n</style>' + hostile);
    assert.strictEqual(await driver.executeScript('return document.getElementById("view-profile").style.getPropertyValue("--a1")'), '#8b5cf6');
    const avatar = await driver.executeScript('return document.querySelector(".pf-head .avatar img")?.getAttribute("src")');
    assert.match(avatar, /\/avatars\/[0-9a-f]{32}\.png$/);
    assert.strictEqual(await driver.executeScript('return window.pwned === undefined && !document.querySelector("#view-profile img[src=x]")'), true);
    const stored = await fetch(`${storeUrl}/users/boss`, { headers: { Authorization: `Bearer ${await hostToken()}` } }).then((r) => r.json());
    assert.deepStrictEqual([stored.user.display_name, stored.user.accent, stored.user.background, stored.user.avatar],
      ['The Boss', '#8b5cf6', background, avatar.slice(storeUrl.length)]);
    const picture = await fetch(storeUrl + stored.user.avatar);
    assert.strictEqual(picture.headers.get('content-type'), 'image/png');
    await settled();
    await app.screenshot('profile own edited');
  }, { timeout: 120000 });
});
