// The install dialog and installs with their progress.

// Unicode white space as the host counts it (no U+FEFF, which JavaScript's \s has).
const FOLDER_BLANKS = /[\t\n\v\f\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;
const FOLDER_FORBIDDEN = /[<>:"/\\|?*\x00-\x1f\x7f-\x9f]/g;

// The folder the host installs a game into under the install root: the same
// rule as the host's install_folder_name.
function folderName(title, id) {
  const name = String(title == null ? '' : title).replace(FOLDER_FORBIDDEN, ' ')
    .split(FOLDER_BLANKS).filter(Boolean).join(' ')
    .replace(/[. ]+$/, '');
  return name || String(id);
}

function gb(bytes) {
  const n = Number(bytes) || 0;
  return (n >= 1e10 ? (n / 1e9).toFixed(0) : (n / 1e9).toFixed(1)) + ' GB';
}

function hostSep() {
  return (halcyon.config && halcyon.config.sep) || '/';
}

// The folder new installs go to: the install root setting, or the host's
// default root while the setting is empty.
function installRoot() {
  return state.settings.install_dir || state.default_install_dir || '';
}

function installPath(root, g) {
  return String(root || '').replace(/[\\/]+$/, '') + hostSep() + folderName(g.title, g.id);
}

async function install(id) {
  const g = game(id);
  if (!g) return;
  if (g.requires_disc && !installed(id) && !discs[id]) {
    askDisc(g, () => install(id));
    return;
  }
  if (installed(id)) {
    await startInstall(id);
    return;
  }
  openInstallAsk(g);
}

function openInstallAsk(g) {
  let root = installRoot();
  const need = (Number(g.size_mb) || 0) * 1e6 * 2.2;
  const modal = openModal('install-ask');
  if (!modal) return;
  const sheet = $('.sheet', modal);
  sheet.innerHTML = '<h2 id="ia-title"></h2>' +
    '<p class="muted">The game will be installed in:</p>' +
    '<input id="ia-path" readonly>' +
    '<p id="ia-space" class="form-msg"></p>' +
    '<label class="check"><input type="checkbox" id="ia-remember"> Use this location for future installs</label>' +
    '<div class="actions"><button class="btn ghost" id="ia-change">Change…</button><span class="lib-gap"></span>' +
    '<button class="btn ghost" id="ia-cancel">Cancel</button><button class="btn" id="ia-install">Install</button></div>';
  let paint = 0;
  const repaint = async () => {
    const turn = ++paint;
    $('#ia-title', sheet).textContent = 'Install ' + (g.title || g.id);
    const field = $('#ia-path', sheet);
    field.value = installPath(root, g);
    field.title = field.value;
    const line = $('#ia-space', sheet);
    formMsg(line, '', '');
    let free = 0;
    try {
      free = Number(await invoke('free_space', { path: root })) || 0;
    } catch {
      free = 0;
    }
    if (turn !== paint) return;
    if (!free) return;
    const short = free < need;
    formMsg(line, 'Needs about ' + gb(need) + ' · ' + gb(free) + ' free on this drive' +
      (short ? ' (not enough space)' : ''), short ? 'bad' : '');
  };
  $('#ia-change', sheet).onclick = async () => {
    let chosen = null;
    try {
      chosen = await invoke('pick_folder', { start: root || null });
    } catch {
      return;
    }
    if (!chosen) return;
    root = chosen;
    repaint();
  };
  $('#ia-cancel', sheet).onclick = () => closeModal('install-ask');
  $('#ia-install', sheet).onclick = async () => {
    const remember = $('#ia-remember', sheet).checked;
    closeModal('install-ask');
    if (remember) {
      try {
        await invoke('set_install_dir', { dir: root });
        await refreshState();
      } catch {
        // the install still goes where the player chose
      }
    }
    await startInstall(g.id, root);
  };
  repaint();
}

async function startInstall(id, root) {
  const g = game(id);
  if (!g || installing(id)) return;
  const title = g.title || id;
  const entry = { id, phase: 'download', received: 0, total: (Number(g.size_mb) || 0) * 1e6, message: '' };
  setProgress(entry);
  updateBadge();
  rerender();
  toast('Installing ' + title + '…');
  try {
    await invoke('install_game', {
      id, title, version: g.version || '', url: g.download || '', exe: g.exe || '', root: root || null,
    });
    await refreshState();
    if (g.requires_disc && discs[id]) {
      await invoke('place_disc', { id, path: discs[id], dest: g.requires_disc.dest });
    }
    toast(title + ' is ready to play');
  } catch (e) {
    // A refusal before the host started (already installing, a bad argument)
    // sends no error event: end the entry here so it does not read
    // "Downloading" for ever.
    if (progress[id] === entry) {
      setProgress(Object.assign({}, entry, { phase: 'error', message: errText(e) }));
      updateBadge();
      renderDownloads();
    }
    toast(title + ': ' + errText(e), 5000);
  }
  rerender();
}
