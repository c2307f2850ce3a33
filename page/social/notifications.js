// Notifications and their sounds.

// Notification kinds and the sound each one plays unless the player chose another.
const DEFAULT_SOUNDS = { achievement: 'crystal', message: 'pop', friend: 'chime', download: 'arcade', system: 'blip' };
let soundCfg = defaultSoundCfg();

function defaultSoundCfg() {
  return { volume: 0.6, kinds: Object.assign({}, DEFAULT_SOUNDS), custom: {} };
}

// The stored fields replace the defaults one by one; a stored `kinds`
// replaces the whole map.
function loadSoundCfg() {
  const cfg = defaultSoundCfg();
  const stored = readJson(KEYS.sounds, {});
  if (typeof stored.volume === 'number' && isFinite(stored.volume)) cfg.volume = stored.volume;
  if (stored.kinds && typeof stored.kinds === 'object' && !Array.isArray(stored.kinds)) cfg.kinds = stored.kinds;
  if (stored.custom && typeof stored.custom === 'object' && !Array.isArray(stored.custom)) cfg.custom = stored.custom;
  return cfg;
}
