// The page's periodic jobs.

// Every periodic job of the page. `start` says when a row begins: at load of
// the base layer, once the start-up task is done, or at load of the social
// layer. `when` skips a turn while it is false. Rows whose function does not
// exist are not wired. Flows with their own lifetime (payment polls, the chat
// poll restarted by each chat, the GOG search delay) keep their own timers.
const timerTable = [
  { every: 2 * MIN, start: 'load', now: true, fn: () => checkUpdate },
  { every: 10 * MIN, start: 'ready', fn: () => loadDiscover },
  { every: 30 * MIN, start: 'ready', fn: () => refreshCatalog },
  { every: 6 * HOUR, start: 'ready', fn: () => loadGog },
  { every: 1 * SEC, start: 'social', fn: () => pollSaveStamp, when: () => !!playingNow },
  { every: 15 * SEC, start: 'social', fn: () => syncAchievements, when: () => !!playingNow },
  { every: 30 * SEC, start: 'social', fn: () => heartbeat, when: () => !!token() },
  { every: 60 * SEC, start: 'social', fn: () => watchFriends, when: () => !!token() },
  { every: 120 * SEC, start: 'social', fn: () => syncAchievements },
];

// Wires the rows of one start phase; gives the rows it wired.
function startTimers(phase) {
  const wired = [];
  for (const row of timerTable) {
    if (row.start !== phase) continue;
    const f = row.fn();
    if (!f) continue;
    const tick = () => {
      if (!row.when || row.when()) runSafely(f);
    };
    if (row.now) tick();
    row.handle = setInterval(tick, row.every);
    wired.push(row);
  }
  return wired;
}
