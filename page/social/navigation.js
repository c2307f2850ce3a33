// What the social layer adds to navigation.

// What the social layer renders when a view is shown, after the base steps.
const socialViewRenders = {
  friends: [renderFriends],
  settings: [renderSoundSettings, renderAccountCard],
};

extend('show', (_, name) => {
  for (const render of socialViewRenders[name] || []) runSafely(render);
});

extend('show', (_, name) => {
  if (name === 'publish') runSafely(renderEarnings);
});
