// The Publish view's fixed page and its waiting-list form.

// Sends the two fields as typed; any 2xx answer means a place on the list.
async function sendNotify(form) {
  const msg = $('#notify-msg');
  const button = $('button[type="submit"]', form);
  if (button.disabled) return;
  const body = { email: $('#notify-email', form).value, game: $('#notify-game', form).value };
  button.disabled = true;
  formMsg(msg, '', '');
  let listed = false;
  try {
    const res = await fetch(storeUrl() + '/notify', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    listed = res.status >= 200 && res.status <= 299;
  } catch {
    listed = false;
  }
  button.disabled = false;
  if (listed) {
    form.reset();
    formMsg(msg, "You're on the list. Thanks!", 'ok');
  } else {
    formMsg(msg, 'Could not send right now. Try again later.', 'bad');
  }
}

function wirePublish() {
  const form = $('#notify-form');
  if (!form) return;
  // The browser checks the required e-mail before it lets the form submit.
  form.addEventListener('submit', () => {
    if (form.checkValidity()) runSafely(sendNotify, form);
  });
}
