// The social layer's start-up, after the base layer's.

// Host events the social layer follows.
const socialEvents = [
  ['game-exit', () => onGameExit],
  ['install-progress', () => notifyInstallProgress],
];

// Runs after the base start-up, in order; a failing step does not stop the next.
const socialStartSteps = [
  () => loadMe,
  () => () => syncAchievements({ quiet: true }),
  () => {
    return () => Promise.all([heartbeat, watchFriends].map((f) => Promise.resolve().then(f)));
  },
  () => rerender,
];

async function startSocial() {
  loadSocialStorage();
  wireAccounts();
  wireFriends();
  for (const [event, get] of socialEvents) {
    const handler = get();
    if (handler) onHostEvent(event, handler);
  }
  startTimers('social');
  await catalogReady;
  for (const get of socialStartSteps) {
    const step = get();
    if (!step) continue;
    try {
      await step();
    } catch (e) {
      console.error(e);
    }
  }
}

const socialReady = startSocial();
