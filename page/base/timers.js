// The page's periodic jobs.

// Every periodic job of the page. `start` says when a row begins: at load of
// the base layer, once the start-up task is done, or at load of the social
// layer. `when` skips a turn while it is false. The social layer adds its own
// rows as it loads (its functions do not exist before). Flows with their own
// lifetime (payment polls, the chat poll restarted by each chat, the GOG
// search delay) keep their own timers.
const timerTable = [];

const TIMER_STARTS = ['load', 'ready', 'social'];

// Adds rows to the table. A row that does not name a function, or names an
// unknown start, is a wiring fault: it throws while its layer loads instead of
// leaving the job silently unwired.
function addTimers(rows) {
  for (const row of rows) {
    if (typeof row.fn !== 'function') throw new TypeError('timer row of ' + row.every + ' ms names no function');
    if (!TIMER_STARTS.includes(row.start)) throw new TypeError('timer row of ' + row.every + ' ms has no start: ' + row.start);
    if (!(row.every > 0)) throw new TypeError('timer row has no period');
    if (row.when != null && typeof row.when !== 'function') throw new TypeError('timer row of ' + row.every + ' ms has a `when` that is no function');
  }
  timerTable.push(...rows);
}

addTimers([
  { every: 2 * MIN, start: 'load', now: true, fn: checkUpdate },
  { every: 10 * MIN, start: 'ready', fn: loadDiscover },
  { every: 30 * MIN, start: 'ready', fn: refreshCatalog },
  { every: 6 * HOUR, start: 'ready', fn: loadGog },
]);

// Wires the rows of one start phase; gives the rows it wired.
function startTimers(phase) {
  const wired = [];
  for (const row of timerTable) {
    if (row.start !== phase) continue;
    const tick = () => {
      if (!row.when || row.when()) runSafely(row.fn);
    };
    if (row.now) tick();
    row.handle = setInterval(tick, row.every);
    wired.push(row);
  }
  return wired;
}
