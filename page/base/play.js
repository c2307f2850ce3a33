// Starting games, with the disc dialog for games that need a disc image.

function askDisc(g, then) {
  const disc = g.requires_disc || {};
  const modal = openModal('disc-ask');
  if (!modal) return;
  const sheet = $('.sheet', modal);
  sheet.innerHTML = '<h2>Your copy of the game</h2>' +
    `<p><b>${esc(g.title)}</b> is free, but it runs on the original game's data. You need your own copy of ` +
    `<b>${esc(disc.name)}</b>, as a raw <code>.bin</code> disc image. No game data comes with it.</p>` +
    '<div class="row-form"><input id="da-path" readonly placeholder="Your .bin disc image">' +
    '<button class="btn ghost" id="da-browse">Browse…</button></div>' +
    '<p id="da-msg" class="form-msg"></p>' +
    '<p class="muted fine">Halcyon checks the image is the right game and region, then copies it into the ' +
    "game's folder. Your original file is kept.</p>" +
    '<div class="actions"><button class="btn ghost" id="da-cancel">Cancel</button>' +
    '<button class="btn" id="da-continue">Continue</button></div>';
  const path = $('#da-path', sheet);
  const go = $('#da-continue', sheet);
  path.value = discs[g.id] || '';
  go.disabled = !discs[g.id];
  const msg = $('#da-msg', sheet);
  let checks = 0;
  $('#da-browse', sheet).onclick = async () => {
    let chosen = null;
    try {
      chosen = await invoke('pick_disc');
    } catch {
      return;
    }
    if (!chosen) return;
    // Only the last image picked decides; Continue waits for its check.
    const turn = ++checks;
    path.value = chosen;
    formMsg(msg, 'Checking the image…', '');
    go.disabled = true;
    let failure = '';
    try {
      await invoke('check_disc', { path: chosen, serial: disc.serial || '' });
    } catch (e) {
      failure = errText(e) || 'that image could not be checked';
    }
    if (turn !== checks) return;
    if (failure) {
      delete discs[g.id];
      formMsg(msg, failure, 'bad');
      return;
    }
    discs[g.id] = chosen;
    writeText(KEYS.discPrefix + g.id, chosen);
    formMsg(msg, "That's the right game. You're good to go.", 'ok');
    go.disabled = false;
  };
  $('#da-cancel', sheet).onclick = () => closeModal('disc-ask');
  go.onclick = () => {
    closeModal('disc-ask');
    if (then) runSafely(then);
  };
}

// ---- play

// Gives whether the game was started.
const play = extensible('play', async (id) => {
  const g = game(id);
  if (!g) return false;
  const title = g.title || id;
  const disc = g.requires_disc;
  if (disc) {
    let present = true;
    try {
      present = !!(await invoke('has_file', { id, rel: disc.dest }));
    } catch {
      present = true;
    }
    if (!present) {
      askDisc(g, async () => {
        try {
          await invoke('place_disc', { id, path: discs[id], dest: disc.dest });
        } catch (e) {
          toast(errText(e), 5000);
          return;
        }
        await play(id);
      });
      return false;
    }
  }
  try {
    if (g.progress_reader === 'skylark_v1') {
      let word = '';
      try {
        word = await invoke('cloud_sync', { id });
      } catch {
        word = '';
      }
      if (word === 'downloaded') toast('Cloud save downloaded', 2500);
    }
    for (const f of g.extra_files || []) {
      try {
        await invoke('fetch_extra', { id, url: f.url, dest: f.dest });
      } catch {
        // the game may still run without it
      }
    }
    await invoke('launch_game', { id, env: g.launch_env || null });
  } catch (e) {
    toast(errText(e), 5000);
    return false;
  }
  toast('Starting ' + title + '…');
  return true;
});
