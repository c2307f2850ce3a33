import assert from 'node:assert';
import net from 'node:net';
import { By, Key } from 'selenium-webdriver';
import { launcherSuite } from './lib/launcher.js';
import { started } from './lib/page.js';

// A loopback port with nothing listening: the store service is unreachable.
async function closedPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// textContent with its blanks collapsed (this driver's getText can come back empty).
const text = (driver, id) => driver.executeScript(
  'return document.getElementById(arguments[0]).textContent.replace(/\\s+/g, " ").trim()', id);

const pageState = (driver) => driver.executeScript(function () {
  return {
    views: Array.from(document.querySelectorAll('#main > .view.on')).map((v) => v.id),
    marks: Array.from(document.querySelectorAll('[data-view].on')).map((el) => el.dataset.view),
    // The text stays after the toast hides, so a short-lived toast is still seen.
    toast: document.getElementById('toast').textContent,
  };
});

// What the page must show after start-up: the offline toast only when the
// host itself could not give a catalog.
async function expectedToast(app) {
  const answer = await app.invoke('fetch_catalog', {});
  return answer.err === undefined ? '' : 'Store offline: ' + answer.err;
}

launcherSuite('page shell', {}, (app, check) => {
  check('tabs switch the view and the marks', async () => {
    const { driver } = app;
    assert.strictEqual(await started(driver), true);
    assert.deepStrictEqual((await pageState(driver)).views, ['view-store']);
    for (const view of ['library', 'downloads', 'friends', 'publish', 'settings', 'store']) {
      await driver.findElement(By.css(`#titlebar [data-view="${view}"]`)).click();
      const s = await pageState(driver);
      assert.deepStrictEqual(s.views, [`view-${view}`]);
      assert.deepStrictEqual(s.marks, [view]);
    }
  });

  check('settings shows the version in the About card, once however often it opens', async () => {
    const { driver } = app;
    const version = await app.invoke('app_version', {});
    assert.ok(typeof version.ok === 'string' && version.ok.length > 0, JSON.stringify(version));
    for (const view of ['settings', 'store', 'settings']) {
      await driver.findElement(By.css(`#titlebar [data-view="${view}"]`)).click();
    }
    assert.strictEqual(await text(driver, 'card-about'), `About Halcyon ${version.ok} · games by Quillstone`);
    const headings = await driver.executeScript(
      'return Array.from(document.querySelectorAll("#view-settings .card h3")).map((h) => h.textContent)');
    assert.deepStrictEqual(headings, [...new Set(headings)], 'no card twice');
  });

  check('no form reloads the page: Enter and Search in the Friends form, or a form submitted from script', async () => {
    const { driver } = app;
    // A marker that a reload would lose, and a record of each submission as the form's own handler sees it.
    await driver.executeScript(function () {
      window.__sameDocument = true;
      window.__submits = [];
      window.__blocked = [];
      document.getElementById('fr-add').addEventListener('submit', (ev) => window.__submits.push(ev.defaultPrevented));
      document.addEventListener('securitypolicyviolation', (ev) => window.__blocked.push(ev.violatedDirective));
    });
    await driver.findElement(By.css('#titlebar [data-view="friends"]')).click();
    // Signed out, each search opens the sign-in dialog; it is closed before the next step.
    const closeAuth = async () => {
      await driver.wait(() => driver.executeScript('return !document.getElementById("auth").hidden'), 10000, 'the sign-in dialog');
      await driver.findElement(By.id('auth-x')).click();
    };
    await driver.findElement(By.id('fr-q')).sendKeys('bob', Key.ENTER);
    await closeAuth();
    await driver.findElement(By.css('#fr-add button')).click();
    await closeAuth();
    await driver.wait(() => driver.executeScript('return (window.__submits || []).length >= 2'), 10000, 'both submissions');
    // submit() skips the submit event: only the content policy stands in its way.
    await driver.executeScript(function () {
      const form = document.createElement('form');
      form.action = 'index.html';
      document.body.appendChild(form);
      form.submit();
    });
    await driver.wait(() => driver.executeScript('return (window.__blocked || []).length > 0'), 10000, 'the policy blocks it');
    const after = await driver.executeScript(
      'return [window.__sameDocument === true, window.__submits, window.__blocked[0], document.getElementById("fr-q").value]');
    assert.deepStrictEqual(after, [true, [true, true], 'form-action', 'bob']);
    assert.strictEqual(await started(driver), true);
  });

  check('the title bar is 52 px high with its window buttons', async () => {
    const rect = await app.driver.findElement(By.id('titlebar')).getRect();
    assert.strictEqual(rect.height, 52);
    for (const id of ['w-min', 'w-max', 'w-close']) {
      assert.strictEqual((await app.driver.findElement(By.id(id)).getRect()).width, 46);
    }
    assert.strictEqual(await text(app.driver, 'me-name'), 'Sign in');
    const logo = await app.driver.executeAsyncScript(function (done) {
      const img = document.querySelector('.brand img');
      const report = () => done([img.naturalWidth, img.naturalHeight, img.getBoundingClientRect().width]);
      if (img.complete) report(); else img.addEventListener('load', report);
    });
    assert.deepStrictEqual(logo, [512, 512, 26]);
    // Let the view finish fading in; asking for frames keeps this headless display painting.
    await app.driver.executeAsyncScript(function (done) {
      let frames = 0;
      const tick = () => { if (++frames < 60) requestAnimationFrame(tick); else done(); };
      requestAnimationFrame(tick);
    });
    await app.screenshot('page shell title bar');
  });
});

const offline = { HALCYON_STORE_URL: `http://127.0.0.1:${await closedPort()}` };

launcherSuite('page shell with the store unreachable', { env: offline }, (app, check) => {
  check('starts and shows no error', async () => {
    const { driver } = app;
    assert.strictEqual(await started(driver), true);
    const s = await pageState(driver);
    assert.deepStrictEqual(s.views, ['view-store']);
    assert.strictEqual(s.toast, await expectedToast(app));
  });

  check('a stored halcyon.ach that is not JSON does not stop start-up', async () => {
    await app.driver.executeScript('localStorage.setItem("halcyon.ach", "{not json")');
    const driver = await app.restart();
    assert.strictEqual(await driver.executeScript('return localStorage.getItem("halcyon.ach")'), '{not json');
    assert.strictEqual(await started(driver), true);
    assert.strictEqual(await driver.executeScript('return achDone.size'), 0);
    assert.deepStrictEqual((await pageState(driver)).views, ['view-store']);
    await driver.findElement(By.css('#titlebar [data-view="library"]')).click();
    assert.deepStrictEqual((await pageState(driver)).views, ['view-library']);
  });
});
