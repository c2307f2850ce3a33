'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, text } = require('./harness');

const TWO_MIN = 2 * 60 * 1000;
const RELEASE_URL = 'https://downloads.halcyon.games/Halcyon_Setup_1.5.0.exe';

// A page whose running version is 1.4.2 and whose store service names
// `release.version` (changeable between checks). `selfUpdate` plays the host's
// command: by default it never answers, as the host ends the launcher instead.
function pageWithRelease(opts = {}) {
  const release = { version: opts.version || '1.4.2', url: RELEASE_URL };
  const page = loadPage({
    fetch: opts.fetch || ((url) => (url.endsWith('/launcher.json') ? { status: 200, body: JSON.stringify(release) } : { status: 404, body: '{}' })),
    commands: Object.assign({ self_update: opts.selfUpdate || (() => new Promise(() => {})) }, opts.commands),
  });
  const updates = () => page.calls.filter((c) => c.name === 'self_update').map((c) => c.args.url);
  const cover = () => page.document.getElementById('update-cover');
  // Runs the next two-minute check and lets it finish.
  const nextCheck = async () => {
    page.clock.advance(TWO_MIN);
    await settle();
  };
  return { page, release, updates, cover, nextCheck };
}

test('newer compares the first three pieces as numbers', () => {
  const newer = loadPage().g('newer');
  const cases = [
    ['1.10.0', '1.9.9', true, 'numeric, not textual order'],
    ['1.9.9', '1.10.0', false, 'and the other way round'],
    ['2.0', '2.0.0', false, 'a missing piece counts as 0'],
    ['2.0.0', '2.0', false, 'either side'],
    ['2.0.1', '2.0', true, 'a third piece beats a missing one'],
    ['1.2.3.9', '1.2.3', false, 'pieces after the third are ignored'],
    ['1.2.4.0', '1.2.3.9', true, 'the third piece decides first'],
    ['1.2.3', '1.2.3', false, 'equal is not newer'],
    ['1.x.5', '1.0.4', true, 'a piece that is not a number counts as 0'],
    ['1.x.5', '1.1.0', false, 'so it loses against a real number'],
    ['v2.0.0', '1.0.0', false, 'a prefixed piece is not a number'],
    ['', '0.0.0', false, 'empty text is 0.0.0'],
    ['0.0.1', '', true, 'anything is newer than empty text'],
    ['0.3.0', '0.2.10', true, 'the build\'s own kind of version'],
  ];
  for (const [a, b, want, what] of cases) assert.equal(newer(a, b), want, `${a} vs ${b}: ${what}`);
});

test('a newer release covers the window and hands its URL to the host', async () => {
  const { page, release, updates, cover, nextCheck } = pageWithRelease();
  await settle();
  assert.deepEqual(updates(), [], 'the same version is no update');
  assert.equal(cover(), null);

  release.version = '1.4.10';
  await nextCheck();
  assert.deepEqual(updates(), [RELEASE_URL]);
  const layer = cover();
  assert.ok(layer && layer.parentElement === page.document.body, 'a layer over the whole body, title bar included');
  assert.deepEqual([...layer.children].map(text), ['Updating Halcyon to 1.4.10…', 'It reopens by itself in a few seconds.']);

  // The release is a plain request that no cache may answer.
  const asks = page.requests.filter((r) => r.url === 'https://store.test/launcher.json');
  assert.equal(asks.length, 2);
  for (const r of asks) {
    assert.equal(r.init.cache, 'no-store');
    assert.equal((r.init.headers || {}).Authorization, undefined);
  }

  // While the host is replacing the launcher, later checks start nothing more.
  await nextCheck();
  assert.deepEqual(updates(), [RELEASE_URL]);
  assert.equal(page.document.querySelectorAll('#update-cover').length, 1);
});

test('the version and the release are asked at once', async () => {
  let answerVersion;
  const { page } = pageWithRelease({ commands: { app_version: () => new Promise((r) => { answerVersion = r; }) } });
  await settle();
  assert.ok(answerVersion, 'app_version asked');
  assert.ok(page.requests.some((r) => r.url.endsWith('/launcher.json')), 'the release asked before the version came back');
  answerVersion('1.4.2');
});

test('busy: an install under way, a game being played or the checkout dialog waits for the next check', async () => {
  const cases = [
    ['a download under way', 'progress.g1 = { id: "g1", phase: "download", received: 1, total: 9 }',
      'progress.g1 = { id: "g1", phase: "done" }'],
    ['an unpack under way', 'progress.g1 = { id: "g1", phase: "extract" }', 'progress.g1 = { id: "g1", phase: "error" }'],
    ['a game being played', 'playingNow = "g1"', 'playingNow = null'],
    ['the checkout dialog open with no payment in it', 'openModal("checkout")', 'closeModal("checkout")'],
  ];
  for (const [what, busy, idle] of cases) {
    const { page, release, updates, cover, nextCheck } = pageWithRelease();
    await settle();
    page.g(busy);
    release.version = '2.0.0';
    await nextCheck();
    assert.deepEqual(updates(), [], what);
    assert.equal(cover(), null, what);
    page.g(idle);
    await nextCheck();
    assert.deepEqual(updates(), [RELEASE_URL], `${what}: the first check after it ends updates`);
  }
});

test('a failed update removes the notice, says so for 5 s, leaves the page usable and tries again two minutes later', async () => {
  const { page, updates, cover, nextCheck } = pageWithRelease({ version: '1.5.0', selfUpdate: () => { throw 'bad download'; } });
  await settle();
  assert.deepEqual(updates(), [RELEASE_URL], 'the check at load found it');
  assert.equal(cover(), null);
  const toast = page.document.getElementById('toast');
  assert.equal(toast.textContent, 'Update failed, trying again next launch.');
  page.clock.advance(4900);
  assert.ok(toast.classList.contains('on'));
  page.clock.advance(100);
  assert.ok(!toast.classList.contains('on'));

  page.document.querySelector('[data-view="downloads"]').dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
  assert.ok(page.document.getElementById('view-downloads').classList.contains('on'), 'the page still answers');

  await nextCheck();
  assert.deepEqual(updates(), [RELEASE_URL, RELEASE_URL]);
});

test('an unreachable service, an unreadable or empty answer and a failing app_version end the check silently', async () => {
  const cases = [
    ['unreachable', { fetch: () => { throw new Error('offline'); } }],
    ['not JSON', { fetch: () => ({ status: 200, body: '<html>' }) }],
    ['no version', { fetch: () => ({ status: 200, body: JSON.stringify({ url: RELEASE_URL }) }) }],
    ['an error answer', { fetch: () => ({ status: 404, body: '{"error":"no launcher release is published"}' }) }],
    ['app_version fails', { version: '9.0.0', commands: { app_version: () => { throw 'no'; } } }],
  ];
  for (const [what, opts] of cases) {
    const { page, updates, cover } = pageWithRelease(opts);
    await settle();
    assert.deepEqual(updates(), [], what);
    assert.equal(cover(), null, what);
    assert.equal(page.document.getElementById('toast').classList.contains('on'), false, what);
  }
});
