// Accounts, ownership and presence.

// The image URL of an avatar path on the store service, or null. Only a path
// under the service's own address is used: "//host" or "@host" would move it
// to another site.
function avatarUrl(path) {
  const p = typeof path === 'string' ? path : '';
  return p.startsWith('/') && !p.startsWith('//') && !p.includes('\\') ? storeUrl() + p : null;
}

// A round avatar: 28 px, 40 px for size md, 140 px for size lg. The picture
// when the user has one, else the first character of the name on the accent
// gradient.
function avatarHtml(user, size) {
  const u = user || {};
  const cls = 'avatar' + (size === 'md' || size === 'lg' ? ' ' + size : '');
  const url = avatarUrl(u.avatar);
  if (url) return `<span class="${cls}"><img src="${esc(url)}" alt="" draggable="false"></span>`;
  const name = String(u.display_name || u.username || '?');
  const letter = (Array.from(name.trim())[0] || '?').toUpperCase();
  return `<span class="${cls}">${esc(letter)}</span>`;
}
