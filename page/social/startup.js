// The social layer's start-up, after the base layer's.

// Host events the social layer follows.
const socialEvents = [
  ['game-exit', onGameExit],
  ['install-progress', notifyInstallProgress],
];

// The social layer's periodic jobs (see timerTable).
addTimers([
  { every: 1 * SEC, start: 'social', fn: pollSaveStamp, when: () => !!playingNow },
  { every: 15 * SEC, start: 'social', fn: syncAchievements, when: () => !!playingNow },
  { every: 30 * SEC, start: 'social', fn: heartbeat, when: () => !!token() },
  { every: 60 * SEC, start: 'social', fn: watchFriends, when: () => !!token() },
  { every: 120 * SEC, start: 'social', fn: syncAchievements },
]);

// Runs after the base start-up, in order; a failing step does not stop the next.
const socialStartSteps = [
  loadMe,
  () => syncAchievements({ quiet: true }),
  () => Promise.all([heartbeat, watchFriends].map((f) => Promise.resolve().then(f))),
  rerender,
];

async function startSocial() {
  loadSocialStorage();
  wireAccounts();
  wireFriends();
  for (const [event, handler] of socialEvents) onHostEvent(event, handler);
  startTimers('social');
  await catalogReady;
  for (const step of socialStartSteps) {
    try {
      await step();
    } catch (e) {
      console.error(e);
    }
  }
}

const socialReady = startSocial();
