'use strict';
// Loads the real page (index.html, and app.js and social.js as the build joins
// them) into a simulated document with a stand-in bridge, a manual clock and a
// scripted fetch.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole } = require('jsdom');

const REPO = path.join(__dirname, '..', '..');
const PAGE = path.join(REPO, 'page');
// The joined scripts (target page_scripts of the build); HALCYON_PAGE_BUILD names another build's.
const JOINED = process.env.HALCYON_PAGE_BUILD || path.join(REPO, 'build', 'page');
const read = (name) => fs.readFileSync(path.join(PAGE, name), 'utf8');
const readJoined = (name) => fs.readFileSync(path.join(JOINED, name), 'utf8');
const html = read('index.html').replace(/<script[^>]*><\/script>/g, '');

// setTimeout/setInterval against a virtual clock that only moves on advance().
function manualClock(start) {
  let now = start;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    timers.set(id, { fn, at: now + Math.max(0, Number(ms) || 0), every });
    return id;
  };
  return {
    now: () => now,
    pending: () => timers.size,
    setTimeout: (fn, ms) => add(fn, ms, 0),
    setInterval: (fn, ms) => add(fn, ms, Math.max(1, Number(ms) || 0)),
    clear: (id) => timers.delete(id),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
    },
  };
}

const settle = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
};

// opts.commands: name -> (args) => value | Promise (a thrown string becomes the rejection)
// opts.storage: key -> raw text; opts.fetch: (url, init) => {status, body}
// opts.between: source evaluated after app.js and before social.js
function loadPage(opts = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => errors.push(e));
  const dom = new JSDOM(html, { url: 'https://app.halcyon.test/index.html', runScripts: 'dangerously', pretendToBeVisual: true, virtualConsole });
  const { window } = dom;
  const clock = manualClock(Date.UTC(2025, 0, 15, 12));
  window.setTimeout = clock.setTimeout;
  window.setInterval = clock.setInterval;
  window.clearTimeout = clock.clear;
  window.clearInterval = clock.clear;
  window.Date.now = clock.now;
  window.console.error = () => {};
  for (const [k, v] of Object.entries(opts.storage || {})) window.localStorage.setItem(k, v);

  const calls = [];
  const listeners = {};
  const commands = Object.assign({
    get_state: () => ({ settings: { install_dir: '/home/p/Halcyon Games', catalog_url: '', token: '' }, installed: {}, busy: [] }),
    fetch_catalog: () => ({ games: [] }),
    app_version: () => '1.4.2',
  }, opts.commands);
  window.halcyon = {
    invoke: (name, args) => {
      calls.push({ name, args });
      const f = commands[name];
      if (!f) return Promise.reject('unknown command');
      try {
        return Promise.resolve(f(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event, handler) => {
      (listeners[event] = listeners[event] || []).push(handler);
      return () => {};
    },
    minimize: () => calls.push({ name: 'minimize' }),
    toggleMaximize: () => calls.push({ name: 'toggleMaximize' }),
    close: () => calls.push({ name: 'close' }),
    config: { storeUrl: 'https://store.test/', version: '1.4.2', sep: '/', fontCssOrigin: 'https://fonts.test', fontFileOrigin: '' },
  };
  const requests = [];
  window.fetch = async (url, init) => {
    requests.push({ url, init });
    if (!opts.fetch) throw new window.TypeError('Load failed');
    const r = await opts.fetch(url, init);
    return {
      status: r.status,
      ok: r.status >= 200 && r.status < 300,
      json: async () => JSON.parse(r.body),
    };
  };

  // Real classic scripts, so both layers share one global scope as in the window.
  const run = (source) => {
    const script = window.document.createElement('script');
    script.textContent = source;
    window.document.body.appendChild(script);
    if (errors.length) throw errors[0];
  };
  run(readJoined('app.js'));
  if (opts.between) run(opts.between);
  run(readJoined('social.js'));
  return {
    errors,
    window,
    document: window.document,
    clock,
    calls,
    requests,
    listeners,
    g: (expr) => window.eval(expr),
    // The bridge hands each listener { event, payload }.
    emit: (event, payload) => (listeners[event] || []).forEach((h) => h({ event, payload })),
  };
}

// ---- what the tests share about the page and its store service

// An element's text with its blanks collapsed (null for no element).
const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
// The text as the player reads it: the pieces of separate text nodes kept apart.
const textApart = (el) => {
  const parts = [];
  const walk = el.ownerDocument.createTreeWalker(el, 4);
  while (walk.nextNode()) parts.push(walk.currentNode.nodeValue);
  return parts.join(' ').replace(/\s+/g, ' ').trim();
};
const click = (page, el) => el.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));

// Answers of a scripted store service.
const ok = (body) => ({ status: 200, body: JSON.stringify(body) });
const fail = (status, error) => ({ status, body: JSON.stringify(error === undefined ? {} : { error }) });

// A request the page made to the scripted store service: its path, method,
// body (JSON text parsed; a form or file as it was sent), headers and bearer
// (undefined when none was sent).
function readRequest(url, init) {
  const options = init || {};
  const raw = options.body;
  const headers = options.headers || {};
  return {
    path: url.replace('https://store.test', ''),
    method: options.method || 'GET',
    body: typeof raw === 'string' && raw !== '' ? JSON.parse(raw) : raw || null,
    headers,
    auth: headers.Authorization,
  };
}

module.exports = { loadPage, settle, text, textApart, click, ok, fail, readRequest };
