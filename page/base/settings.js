// The Settings view (base part) and its Install folder card.

// Settings (base part): every card fills its own slot, so opening Settings
// again never adds a second copy.
function renderSettings() {
  const version = $('#about-version');
  if (version) version.textContent = appVersion;
  runSafely(loadWallet);
  runSafely(renderPayment);
  const dir = $('#set-dir');
  if (dir) {
    dir.value = state.settings.install_dir || '';
    // An empty setting means the host's default root: show which one.
    dir.placeholder = state.default_install_dir || '';
  }
}

// ---- Install folder card (Settings)

function renderFolderCard() {
  const card = $('#card-folder');
  if (!card) return;
  card.innerHTML = '<h3>Install folder</h3>' +
    '<p class="muted">The default place for new games. Each game gets its own folder named after it, and you can ' +
    'pick another place every time you install.</p>' +
    '<div class="row-form"><input id="set-dir" spellcheck="false">' +
    '<button class="btn ghost" id="set-dir-browse">Browse…</button>' +
    '<button class="btn" id="set-dir-save">Save</button>' +
    '<button class="btn ghost" id="set-dir-open">Open</button></div>' +
    '<p id="set-dir-msg" class="form-msg"></p>';
  const field = $('#set-dir', card);
  const msg = $('#set-dir-msg', card);
  const save = async () => {
    try {
      await invoke('set_install_dir', { dir: field.value.trim() });
      await refreshState();
    } catch (e) {
      formMsg(msg, errText(e), 'bad');
      return;
    }
    formMsg(msg, 'Saved. New installs go here.', 'ok');
  };
  $('#set-dir-save', card).onclick = save;
  $('#set-dir-browse', card).onclick = async () => {
    let chosen = null;
    try {
      chosen = await invoke('pick_folder', { start: field.value || null });
    } catch {
      return;
    }
    if (!chosen) return;
    field.value = chosen;
    await save();
  };
  $('#set-dir-open', card).onclick = () => invoke('open_game_folder', { id: '' }).catch(showFailure);
}

Object.assign(actions, {
  play: (id) => play(id),
  install: (id) => install(id),
  uninstall: (id) => uninstall(id),
  'add-local': () => addLocalGame(),
});
