// What the social layer adds to navigation.

// What the social layer renders when a view is shown, after the base steps.
// Rows run only once their function exists.
const socialViewRenders = {
  friends: [() => renderFriends],
  settings: [() => renderSoundSettings, () => renderAccountCard],
};

extend('show', (_, name) => {
  for (const get of socialViewRenders[name] || []) {
    const f = get();
    if (f) runSafely(f);
  }
});

extend('show', (_, name) => {
  if (name === 'publish') runSafely(renderEarnings);
});
