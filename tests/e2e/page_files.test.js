import assert from 'node:assert';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before } from 'node:test';
import { launcherSuite, repo } from './lib/launcher.js';

const pageFile = (name) => readFileSync(path.join(repo, 'page', name), 'utf8');
// The scripts the build joined and embedded (next to the launcher's build folder).
const joinedFile = (name) => readFileSync(path.join(process.env.HALCYON_PAGE_BUILD ?? path.join(repo, 'build/page'), name), 'utf8');

// A loopback server that counts what reaches it, to show the policy stopped a request.
const hits = [];
const server = http.createServer((req, res) => {
  hits.push(req.url);
  res.writeHead(200, { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' });
  res.end('window.outsideScriptRan = true;');
});
before(() => new Promise((r) => server.listen(0, '127.0.0.1', r)));
after(() => new Promise((r) => server.close(r)));
const outside = () => `http://127.0.0.1:${server.address().port}`;

async function fetchPage(app, url) {
  return app.driver.executeAsyncScript(function (u, done) {
    fetch(u).then(async (r) => done({
      status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
      text: await r.text(),
    }), (e) => done({ err: String(e) }));
  }, url);
}

launcherSuite('page files', {}, (app, check) => {
  check('/social.js comes back decompressed as a script', async () => {
    const r = await fetchPage(app, '/social.js');
    assert.strictEqual(r.status, 200);
    assert.match(r.type, /^text\/javascript/);
    assert.strictEqual(r.text, joinedFile('social.js'));
    assert.strictEqual(r.csp, null, 'only page documents carry the policy');
  });

  check('an unknown path gives index.html with the policy', async () => {
    for (const url of ['/no-such-page', '/library/deep/path', 'halcyon://app/']) {
      const r = await fetchPage(app, url);
      assert.strictEqual(r.text, pageFile('index.html'), url);
      assert.match(r.type, /^text\/html/, url);
      assert.match(r.csp, /^default-src 'self'; media-src 'self' data: blob:; img-src /, url);
    }
  });

  check('the policy refuses a script from another origin', async () => {
    const result = await app.driver.executeAsyncScript(function (src, done) {
      let violation = null;
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.effectiveDirective; });
      const s = document.createElement('script');
      s.src = src;
      s.onload = () => done({ loaded: true, violation });
      s.onerror = () => setTimeout(() => done({ loaded: false, violation }), 100);
      document.head.appendChild(s);
    }, `${outside()}/evil.js`);
    assert.strictEqual(result.loaded, false);
    assert.match(String(result.violation), /^script-src/);
    assert.strictEqual(await app.driver.executeScript('return window.outsideScriptRan === true'), false);
    assert.deepStrictEqual(hits, []);
  });

  check('the policy refuses a request outside the store and PayPal', async () => {
    const r = await fetchPage(app, `${outside()}/data.json`);
    assert.ok(r.err, `fetch answered: ${JSON.stringify(r)}`);
    assert.deepStrictEqual(hits, []);
  });
});

launcherSuite('page files with a development store', { env: { HALCYON_STORE_URL: 'http://127.0.0.1:9' } }, (app, check) => {
  check('the store given to a development build is an allowed connect source', async () => {
    const r = await fetchPage(app, '/index.html');
    assert.match(r.csp, /connect-src 'self' https:\/\/\*\.halcyon\.games http:\/\/127\.0\.0\.1:9 /);
    const config = await app.driver.executeScript('return window.halcyon.config');
    assert.deepStrictEqual(config, {
      storeUrl: 'http://127.0.0.1:9', version: '0.2.10', sep: '/',
      fontCssOrigin: 'https://fonts.googleapis.com', fontFileOrigin: 'https://fonts.gstatic.com',
    });
  });
});
