// Starts the real launcher under WebKitWebDriver with its own HOME and XDG
// folders, and hands back a selenium driver for it. Later suites add files
// that use `launcherSuite`.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { Builder } from 'selenium-webdriver';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const binary = process.env.HALCYON_BIN ?? path.join(repo, 'build/src/halcyon');
export const outDir = path.join(repo, 'tests/e2e/out');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempRoot() {
  return mkdtempSync(path.join(os.tmpdir(), 'halcyon-e2e-'));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, proc, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${proc.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(100);
  }
  throw new Error('WebKitWebDriver did not start listening');
}

// One launcher process over a folder tree that outlives restarts. `program`
// is the launcher binary to run (a copy, when the test lets it replace itself).
export class Launcher {
  constructor({ root = tempRoot(), env = {}, program = binary } = {}) {
    this.root = root;
    this.program = program;
    this.home = path.join(root, 'home');
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_RUNTIME_DIR: path.join(root, 'run'),
      HALCYON_NO_KEYRING: '1',
      ...env,
    };
    // The page may talk to a store given for the test, so the policy must allow it.
    if (env.HALCYON_STORE_URL && !env.HALCYON_PAGE_ORIGINS) {
      this.env.HALCYON_PAGE_ORIGINS = new URL(env.HALCYON_STORE_URL).origin;
    }
    for (const dir of [this.home, this.env.XDG_RUNTIME_DIR]) mkdirSync(dir, { recursive: true, mode: 0o700 });
    // Whatever the program hands to the system opener is written to <root>/opened.
    const opener = path.join(root, 'bin', 'browser');
    mkdirSync(path.dirname(opener), { recursive: true });
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(root, 'opened')}'\n`, { mode: 0o755 });
    this.env.BROWSER = opener;
    // xdg-open asks the desktop's defaults first: make the recorder the default for web and mail links.
    const apps = path.join(this.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    mkdirSync(this.env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(path.join(apps, 'test-opener.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${opener} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n');
    writeFileSync(path.join(this.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\n' +
      ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=test-opener.desktop\n`).join(''));
    for (const name of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID']) {
      delete this.env[name];
    }
    this.driver = null;
    this.service = null;
  }

  async start() {
    const port = await freePort();
    this.service = spawn('WebKitWebDriver', [`--port=${port}`], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.log = [];
    for (const stream of [this.service.stdout, this.service.stderr]) stream.on('data', (d) => this.log.push(String(d)));
    await waitForPort(port, this.service, 15000);
    this.driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'Halcyon',
        'webkitgtk:browserOptions': { binary: this.program, args: ['--automation'] },
      })
      .build();
    await this.driver.wait(
      () => this.driver.executeScript('return document.readyState === "complete" && !!window.halcyon'),
      15000, 'the page did not load');
    return this.driver;
  }

  // Closes the main window as the player would, so the program ends on its own.
  async close() {
    try {
      await this.driver.executeScript('setTimeout(() => window.halcyon.close(), 50)');
      await this.driver.wait(async () => {
        try { await this.driver.getTitle(); return false; } catch { return true; }
      }, 10000);
    } catch { /* already gone */ }
    await this.stop();
  }

  async stop() {
    if (this.driver) await this.driver.quit().catch(() => {});
    this.driver = null;
    if (this.service && this.service.exitCode === null) {
      const exited = new Promise((r) => this.service.once('exit', r));
      this.service.kill();
      await exited;
    }
    // A program the driver left running keeps these pipes open, and with them this process.
    if (this.service) for (const stream of [this.service.stdout, this.service.stderr]) stream.destroy();
    this.service = null;
  }

  async restart() {
    await this.close();
    return this.start();
  }

  // What the display shows in the window's rectangle, as a player sees it. The
  // driver's own snapshot paints the page again, which takes seconds under a
  // dialog's blurred backdrop when WebKit paints without compositing (as it
  // does on a machine without a GPU).
  async screenshot(name) {
    if (!this.driver) return;
    try {
      mkdirSync(outDir, { recursive: true });
      const file = path.join(outDir, `${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}.png`);
      const r = await this.driver.manage().window().getRect();
      execFileSync('import', ['-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', file]);
      console.error(`screenshot: ${file}`);
    } catch (e) {
      console.error(`no screenshot: ${e.message}`);
    }
  }

  // Calls a host command through the page's bridge: {ok: result} or {err: text}.
  invoke(name, args) {
    return this.driver.executeAsyncScript(function (n, a, done) {
      window.halcyon.invoke(n, a).then((v) => done({ ok: v }), (e) => done({ err: e }));
    }, name, args);
  }
}

// A group of tests over one launcher; a failing test leaves a screenshot in out/.
export function launcherSuite(name, options, body) {
  describe(name, () => {
    const app = new Launcher(options);
    before(() => app.start(), { timeout: 60000 });
    after(() => app.close());
    const check = (title, fn, { timeout = 60000 } = {}) => it(title, { timeout }, async () => {
      try {
        await fn();
      } catch (e) {
        await app.screenshot(`${name} ${title}`);
        throw e;
      }
    });
    body(app, check);
  });
}
