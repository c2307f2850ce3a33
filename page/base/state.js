// Base layer of the interface page (served as app.js): store front, game
// pages, library, install and play, purchases, settings, the update check and
// start-up. Its source is one file per area under page/base, joined in the
// order listed in src/embed/CMakeLists.txt. The social layer (social.js, from
// page/social) shares this global scope and is loaded after it.
//
// How the layers fit together:
// - Operations the social layer extends are declared once with `extensible`
//   (see EXTENDED). Callers, the action handler included, always reach the
//   extended operation; each extension registered with `extend` runs after the
//   base operation and sees its result.
// - Actions (`data-act`) are rows of `actions`; a section adds its own rows.
// - Periodic work is a row of `timerTable`, added with `addTimers`; each layer
//   adds its own rows. Rows, event handlers and start-up steps name their
//   function directly, so a missing one fails while its layer loads.
// - The base layer reads the social layer's state and calls its functions by
//   name, never before both scripts have run: both layers share one scope,
//   the social layer loads right after this one, and start-up waits for the
//   end of parsing before its first render. That state (`me`, `playLog`,
//   `playingNow`, ...) is null or empty while nothing is signed in or played.

// ---------------------------------------------------------------- constants

const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;

// Local storage keys; "halcyon.disc." is followed by a game id.
const KEYS = {
  gogCovers: 'halcyon.gogcovers',
  discPrefix: 'halcyon.disc.',
  ach: 'halcyon.ach',
  play: 'halcyon.play',
  sounds: 'halcyon.sounds',
};

// ---------------------------------------------------------------- page state

let catalog = { games: [] };
let state = { installed: {}, busy: [], settings: {}, default_install_dir: '' };
let progress = {};            // game id -> last "install-progress" payload
let progressOrder = [];       // ids of `progress` in the order they first appeared (see setProgress)
let libSelected = null;       // game selected in the library
let gameOpen = null;          // id of the game whose page the game view shows (set by openGame)
let appVersion = '';          // `app_version`, fetched once at start-up
let gogCovers = {};           // local game id -> GOG cover URL
let discs = {};               // game id -> remembered disc image path
let catalogReady = Promise.resolve();
