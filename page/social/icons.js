// Line-drawing icons of the social layer: notification kinds and achievement
// rule types. Every drawing is a 24 × 24 path set stroked in the text colour,
// so the surrounding element decides its colour.

function lineIcon(paths, size = 22) {
  return `<svg viewBox="0 0 24 24" width="${size}" height="${size}" fill="none" stroke="currentColor" ` +
    `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`;
}

const KIND_ICONS = {
  // a trophy
  achievement: lineIcon('<path d="M8 4h8v5a4 4 0 0 1-8 0z"/><path d="M8 6H5a3 3 0 0 0 3.4 4M16 6h3a3 3 0 0 1-3.4 4"/>' +
    '<path d="M12 13v4M9.5 17h5M8.5 20.5h7"/>'),
  // a speech bubble
  message: lineIcon('<path d="M4 5h16v11h-9l-5 4v-4H4z"/><path d="M8 9.5h8M8 12.5h5"/>'),
  // a person with a plus
  friend: lineIcon('<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M19 8v6M16 11h6"/>'),
  // an arrow into a tray
  download: lineIcon('<path d="M12 3.5v10.5M7.5 9.5 12 14l4.5-4.5"/><path d="M4 14v5.5h16V14"/>'),
  // a circled exclamation mark
  system: lineIcon('<circle cx="12" cy="12" r="9"/><path d="M12 7.5v5.5M12 16.5v.01"/>'),
};

const RULE_ICONS = {
  // a stopwatch
  playtime: lineIcon('<circle cx="12" cy="13.5" r="7"/><path d="M12 13.5V10M10 2.5h4M12 2.5v4M17.5 7.5 19 6"/>'),
  // a play triangle
  sessions: lineIcon('<path d="M8 5v14l11-7z"/>'),
  // a calendar
  days: lineIcon('<rect x="4" y="5.5" width="16" height="14.5" rx="2"/><path d="M4 10h16M8.5 3.5v4M15.5 3.5v4"/>' +
    '<path d="M8 14h2M14 14h2M8 17h2"/>'),
  // rising bars
  levels: lineIcon('<path d="M3.5 20.5h17"/><path d="M6 20.5v-5h3v5M10.5 20.5v-9h3v9M15 20.5V6.5h3v14"/>'),
  // an open book
  story: lineIcon('<path d="M12 6.5C10 5 7 4.5 3.5 5v13c3.5-.5 6.5 0 8.5 1.5 2-1.5 5-2 8.5-1.5V5C17 4.5 14 5 12 6.5z"/>' +
    '<path d="M12 6.5v13"/>'),
  // a medal on its ribbon
  gold: lineIcon('<path d="M8 2.5 10.5 9M16 2.5 13.5 9"/><circle cx="12" cy="15" r="5.5"/><path d="M12 12.5v5M10.8 13.3 12 12.5"/>'),
  // a pen
  author: lineIcon('<path d="M15.5 4.5l4 4L9 19l-5 1 1-5z"/><path d="M13.5 6.5l4 4"/>'),
  // a diamond
  shards: lineIcon('<path d="M7 4h10l4 5-9 11L3 9z"/><path d="M3 9h18M10 4 8.5 9 12 20l3.5-11L14 4"/>'),
  // a runner
  runs: lineIcon('<circle cx="15" cy="4.5" r="2"/><path d="M6.5 11 10 8h4.5l2 3.5 3 1"/><path d="M14.5 8 12 13l3.5 3-1 5"/>' +
    '<path d="M12 13l-3 3.5H4.5"/>'),
};

// The icon of an achievement rule type; unknown types have none.
function ruleIcon(type) {
  return Object.prototype.hasOwnProperty.call(RULE_ICONS, type) ? RULE_ICONS[type] : '';
}
