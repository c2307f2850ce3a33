// The launcher update check.

// The first three dotted pieces of a version text as numbers; a piece that is
// not a number, or is missing, counts as 0.
function versionPieces(text) {
  const pieces = String(text == null ? '' : text).split('.');
  return [0, 1, 2].map((i) => (/^\s*\d+\s*$/.test(pieces[i] || '') ? Number(pieces[i]) : 0));
}

// Whether version text a is newer than version text b. Pieces after the
// third are ignored, so 1.2.3.9 is not newer than 1.2.3.
function newer(a, b) {
  const x = versionPieces(a);
  const y = versionPieces(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] !== y[i]) return x[i] > y[i];
  }
  return false;
}

// Whether replacing the launcher now would cut something short: an install
// under way, a game being played, or the checkout dialog open (even before a
// payment starts in it).
function updateBusy() {
  if (Object.keys(progress).some(installing)) return true;
  if (playingNow) return true;
  return modalOpen('checkout');
}

// The release the store service names: a plain request that no cache may answer.
async function fetchRelease() {
  const res = await fetch(storeUrl() + '/launcher.json', { cache: 'no-store' });
  return res.json();
}

// Covers the whole window, title bar included, while the host replaces the launcher.
function showUpdateCover(version) {
  const cover = document.createElement('div');
  cover.id = 'update-cover';
  cover.innerHTML = '<p class="uc-title"></p><p class="uc-note">It reopens by itself in a few seconds.</p>';
  $('.uc-title', cover).textContent = 'Updating Halcyon to ' + version + '…';
  document.body.appendChild(cover);
  return cover;
}

// One check: when the service names a newer launcher and the player is in
// the middle of nothing, the host replaces the launcher and reopens it.
async function checkUpdate() {
  // An update already handed to the host: a second one would start a second updater.
  if ($('#update-cover')) return;
  let running;
  let release;
  try {
    [running, release] = await Promise.all([invoke('app_version'), fetchRelease()]);
  } catch {
    return;
  }
  if (!release || release.version == null || !newer(release.version, running)) return;
  if (updateBusy() || $('#update-cover')) return;
  const cover = showUpdateCover(String(release.version));
  try {
    await invoke('self_update', { url: release.url });
  } catch {
    cover.remove();
    toast('Update failed, trying again next launch.', 5000);
  }
}
