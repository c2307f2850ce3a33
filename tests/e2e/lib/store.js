// The reference store service for an end-to-end suite: one process over a
// catalog file, serving the stand-in as the maker's games.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after } from 'node:test';
import { repo } from './launcher.js';

export const storeBin = path.join(repo, 'build/service/halcyon-store');
export const standin = path.join(repo, 'build/src/standin/halcyon-standin');
// The address the shipped catalog names the store's own downloads under.
export const PROD = 'https://store.halcyon.games';

// Starts the service (with any further options) and stops it after the
// suite; resolves to its base URL.
export async function startStore({ catalogFile, data, args = [] }) {
  const store = spawn(storeBin, ['--listen', '127.0.0.1:0', '--data', data, '--catalog', catalogFile, '--standin', standin,
    ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  after(() => store.kill());
  // Both pipes are read to the end, so a talkative service never blocks on a
  // full one; the tail of its errors explains an early exit.
  let errors = '';
  store.stderr.on('data', (d) => { errors = (errors + d).slice(-4000); });
  return new Promise((resolve, reject) => {
    let out = '';
    store.stdout.on('data', (d) => {
      if (out === null) return;
      out += d;
      const m = /halcyon-store listening on (\S+)/.exec(out);
      if (m) {
        out = null;
        resolve(m[1]);
      }
    });
    store.once('exit', (code) => reject(new Error(`halcyon-store exited with ${code}: ${errors}`)));
  });
}

// A new account on the service: its token.
export async function register(storeUrl, email) {
  const answer = await fetch(`${storeUrl}/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: 'correct horse battery' }),
  }).then((r) => r.json());
  if (!answer.token) throw new Error(JSON.stringify(answer));
  return answer.token;
}
