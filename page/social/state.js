// Social layer of the interface page (served as social.js): accounts and
// presence, friends, chat and profiles, achievements and play time,
// notifications and sounds, earnings. Its source is one file per area under
// page/social, joined in the order listed in src/embed/CMakeLists.txt. It shares
// the base layer's global scope, extends base operations only through `extend`
// (see EXTENDED in page/base/layers.js) and starts after the base layer's
// start-up task, `catalogReady`.

// ---------------------------------------------------------------- state

let me = null;                              // GET /me answer while signed in
let purchases = [];                         // rows of GET /owned
let ownedRemote = new Set();                // game ids the account owns
let loans = { lent: [], borrowed: [] };
let wallet = { balance: 0, listings: [], fee: 0.1 };
let playLog = {};                           // game id -> play log entry
let achDone = new Set();                    // "game:achievement" keys unlocked here
let gameStats = {};
let playingNow = null;                      // id of the game being played
let playStart = 0;
let chatWith = null;                        // username of the open chat, if any

function loadSocialStorage() {
  achDone = new Set(readJson(KEYS.ach, []).filter((k) => typeof k === 'string'));
  playLog = readJson(KEYS.play, {});
  soundCfg = loadSoundCfg();
}
