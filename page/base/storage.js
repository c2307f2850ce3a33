// Local storage: guarded reads and writes, and what the base layer keeps there.

// Reads fall back to the default on a missing key, unreadable JSON, or JSON of
// another shape than the default (an array for an array, an object for an
// object); writes that the storage refuses are dropped.

function sameShape(value, fallback) {
  if (Array.isArray(fallback)) return Array.isArray(value);
  if (fallback !== null && typeof fallback === 'object') {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }
  return true;
}

function readJson(key, fallback) {
  try {
    const raw = localStorage.getItem(key);
    if (raw == null) return fallback;
    const value = JSON.parse(raw);
    return sameShape(value, fallback) ? value : fallback;
  } catch {
    return fallback;
  }
}

function readText(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// True when the storage took the value.
function writeText(key, text) {
  try {
    localStorage.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

function writeJson(key, value) {
  return writeText(key, JSON.stringify(value));
}

function storedKeys(prefix) {
  const keys = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith(prefix)) keys.push(k);
    }
  } catch {
    // storage unavailable: no keys
  }
  return keys;
}

function loadBaseStorage() {
  gogCovers = readJson(KEYS.gogCovers, {});
  discs = {};
  for (const key of storedKeys(KEYS.discPrefix)) {
    const path = readText(key);
    if (path) discs[key.slice(KEYS.discPrefix.length)] = path;
  }
}
