'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');

// A page whose store service answers each request with `answer(url, init)`.
function pageWithService(answer) {
  const page = loadPage({ fetch: answer });
  const api = (path, opts) => page.g('api')(path, opts);
  const signIn = (tok) => page.g(`state = { installed: {}, busy: [], settings: { token: ${JSON.stringify(tok)} } }`);
  return { page, api, signIn };
}

test('api sends to the base URL with the bearer token and a JSON body', async () => {
  const { page, api, signIn } = pageWithService(() => ({ status: 200, body: '{"ok":true}' }));
  signIn('tok-1');
  assert.deepEqual({ ...(await api('/me')) }, { ok: true });
  await api('/presence', { method: 'POST', json: { playing: '' }, headers: { 'X-Extra': '1' } });
  signIn('');
  await api('/config');
  // The page's own requests at load (the release check, discovery, the GOG list) are not these.
  const [get, post, anon] = page.requests.filter((r) => !/\/(launcher\.json|discover|gog)$/.test(r.url));
  assert.equal(get.url, 'https://store.test/me');
  assert.equal(get.init.method, 'GET');
  assert.equal(get.init.headers.Authorization, 'Bearer tok-1');
  assert.equal(get.init.body, undefined);
  assert.equal(get.init.headers['Content-Type'], undefined);
  assert.equal(post.init.method, 'POST');
  assert.equal(post.init.headers['Content-Type'], 'application/json');
  assert.equal(post.init.headers['X-Extra'], '1');
  assert.equal(post.init.body, '{"playing":""}');
  assert.equal(anon.init.headers.Authorization, undefined, 'no header without a token');
});

test('api maps statuses and bodies to results and failure texts', async () => {
  const cases = [
    { status: 200, body: '{"a":1}', ok: { a: 1 } },
    { status: 204, body: '', ok: {} },
    { status: 299, body: 'not json', ok: {} },
    { status: 300, body: '{}', fail: 'Error 300' },
    { status: 404, body: '{"error":"no such user"}', fail: 'no such user' },
    { status: 401, body: '{"error":""}', fail: 'Error 401' },
    { status: 500, body: '<html>oops</html>', fail: 'Error 500' },
    { status: 502, body: 'null', fail: 'Error 502' },
    { status: 199, body: '{}', fail: 'Error 199' },
  ];
  for (const c of cases) {
    const { api } = pageWithService(() => c);
    const label = c.status + ' ' + c.body;
    if (c.ok) assert.deepEqual({ ...(await api('/x')) }, c.ok, label);
    else await assert.rejects(api('/x'), (e) => e.message === c.fail, label);
  }
});

test('api passes a network failure on to the caller', async () => {
  const { api } = pageWithService(() => { throw new Error('Could not connect to server'); });
  await assert.rejects(api('/me'), /Could not connect/);
});
