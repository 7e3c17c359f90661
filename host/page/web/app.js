'use strict';
// The settings page: sign in, read and change the eight settings, list the
// change events. Every change carries the session's token in a header. A
// save sends only the fields the user changed; a field the server did not
// take keeps what the user typed, and edits cut off by an ended session
// come back after the next sign-in. The page follows the server's change
// stream, so a change made by anyone (another session, the command line,
// Redfish) shows at once, with who made it and how in the list of changes.

const NAMES = ['kvmEnabled', 'kvmMaxSessions', 'kvmPort', 'vmMaxSessions', 'kvmEncEnabled',
               'vmEnabled', 'vmEncEnabled', 'lowPowerUsbEnabled'];
const CHECKBOXES = ['kvmEnabled', 'kvmEncEnabled', 'vmEnabled', 'vmEncEnabled',
                    'lowPowerUsbEnabled'];
const LABELS = {
  kvmEnabled: 'KVM enabled', kvmMaxSessions: 'KVM max sessions', kvmPort: 'KVM port',
  vmMaxSessions: 'Virtual media max sessions', kvmEncEnabled: 'Video encryption',
  vmEnabled: 'Virtual media enabled', vmEncEnabled: 'Media encryption',
  lowPowerUsbEnabled: 'Low-power USB',
};

const SESSION_ENDED = 'Your session ended; nothing was saved. Sign in again.';
const OK_OUTCOMES = ['changed', 'unchanged', 'applied'];

let session = null;
// The stored values as last read: a field differing from its entry is an edit.
let shown = {};
// Edits of a save that found the session ended, for after the next sign-in.
let pending = null;
// The open change stream while signed in.
let stream = null;

const $ = (id) => document.getElementById(id);

function say(text, isError) {
  const box = $('message');
  box.textContent = text;
  box.className = isError ? 'error' : '';
  box.hidden = !text;
}

async function call(method, path, body) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  if (method !== 'GET' && session) options.headers['X-CSRF-Token'] = session.csrfToken;
  const response = await fetch(path, options);
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  return { status: response.status, data };
}

function showSignIn(usersExist) {
  session = null;
  closeStream();
  $('who').hidden = true;
  $('settings-view').hidden = true;
  $('signin-view').hidden = false;
  $('no-users').hidden = usersExist !== false;
}

async function showSettings() {
  $('signin-view').hidden = true;
  $('settings-view').hidden = false;
  $('who').hidden = false;
  $('who-name').textContent = session.user + ' (' + session.role + ')';
  $('read-only').hidden = session.mayChange;
  $('settings-fields').disabled = !session.mayChange;
  $('save').hidden = !session.mayChange;
  await loadSettings();
  // Edits kept from a save cut off by an ended session go back at once,
  // before anything else is loaded, so the form never shows them lost.
  if (session && session.mayChange) restorePending();
  await loadEvents();
  await loadChanges();
  openStream();
}

// Fields the user is editing (differing from the stored value shown).
function editedFields() {
  const edited = new Set();
  for (const name of NAMES) {
    if (shown[name] !== undefined && inputValue(name) !== shown[name]) edited.add(name);
  }
  return edited;
}

function openStream() {
  closeStream();
  if (typeof EventSource === 'undefined') return;
  stream = new EventSource('/api/stream');
  stream.onmessage = async () => {
    // A save in progress shows its own outcome and reads back itself.
    if ($('settings').getAttribute('aria-busy') === 'true') return;
    await loadSettings(editedFields());
    await loadEvents();
    await loadChanges();
  };
  // A stream the server refused (the session ended) does not come back.
  stream.onerror = () => {
    if (stream && stream.readyState === EventSource.CLOSED) stream = null;
  };
}

function closeStream() {
  if (stream) stream.close();
  stream = null;
}

function changeText(entry) {
  const when = new Date(entry.timeMs).toISOString().replace('.000Z', 'Z');
  return when + ' ' + entry.user + ' (' + entry.wayIn + '): ' + (LABELS[entry.name] || entry.name) +
    ' ' + entry.oldValue + ' \u2192 ' + entry.newValue + ' (' + entry.outcome + ')';
}

// Who changed what, and through which way in, newest first.
async function loadChanges() {
  const { status, data } = await call('GET', '/api/audit');
  if (status !== 200) return;
  const list = $('changes');
  list.textContent = '';
  for (const entry of data.entries) {
    const item = document.createElement('li');
    item.textContent = changeText(entry);
    list.appendChild(item);
  }
  $('no-changes').hidden = data.entries.length > 0;
}

function inputValue(name) {
  const input = $(name);
  return CHECKBOXES.includes(name) ? (input.checked ? '1' : '0') : input.value.trim();
}

function setInput(name, value) {
  const input = $(name);
  if (CHECKBOXES.includes(name)) input.checked = value !== '0';
  else input.value = value;
}

function note(name, text) {
  const box = $('note-' + name);
  box.textContent = text;
  box.hidden = !text;
}

// Shows the stored values, except in the fields named in `keep`, which
// keep what the user typed.
function fill(values, keep) {
  shown = {};
  for (const name of NAMES) {
    const value = values[name];
    if (value === null || value === undefined) continue;
    shown[name] = value;
    if (!keep || !keep.has(name)) setInput(name, value);
  }
}

async function loadSettings(keep) {
  const { status, data } = await call('GET', '/api/settings');
  if (status === 401) return showSignIn(true);
  if (data.values) fill(data.values, keep);
  if (status !== 200) {
    const failed = (data.failedReads || []).map((n) => LABELS[n]).join(', ');
    say('Some settings could not be read' + (failed ? ': ' + failed : '') + '.', true);
  }
}

async function loadEvents() {
  const { status, data } = await call('GET', '/api/events');
  if (status !== 200) return;
  const list = $('events');
  list.textContent = '';
  for (const event of data.events) {
    const item = document.createElement('li');
    item.textContent = event.time + ' ' + event.event;
    list.appendChild(item);
  }
  $('no-events').hidden = data.events.length > 0;
}

function formChanges() {
  const changes = {};
  for (const name of NAMES) {
    const value = inputValue(name);
    if (value !== shown[name]) changes[name] = value;
  }
  return changes;
}

// What a change does beyond storing a value, for the user to confirm.
function effects(changes) {
  const said = [];
  if (changes.kvmEnabled === '0' && shown.kvmEnabled !== '0') {
    said.push('Turning KVM off drops every open remote console.');
  }
  if (changes.vmEnabled === '0' && shown.vmEnabled !== '0') {
    said.push('Turning virtual media off stops the service: media in use in open consoles ' +
              'drop.');
  }
  if (changes.kvmPort !== undefined) {
    said.push('Changing the KVM port to ' + changes.kvmPort + ' drops every open remote ' +
              'console; clients must use the new port ' + changes.kvmPort + '.');
  }
  return said;
}

// The outcome of each field sent; the names of those not taken.
function showOutcomes(fields) {
  const list = $('outcomes');
  list.textContent = '';
  const failed = new Set();
  for (const name of NAMES) note(name, '');
  for (const name of Object.keys(fields)) {
    if (!NAMES.includes(name)) continue;
    const f = fields[name];
    const item = document.createElement('li');
    const ok = OK_OUTCOMES.includes(f.outcome);
    item.className = ok ? '' : 'failed';
    item.textContent = LABELS[name] + ': ' + f.outcome + ' — ' + f.message;
    list.appendChild(item);
    if (!ok) failed.add(name);
  }
  return failed;
}

async function save(event) {
  event.preventDefault();
  const form = $('settings');
  if (form.getAttribute('aria-busy') === 'true') return;
  // Busy until the outcome is shown, so a second save waits for the first.
  form.setAttribute('aria-busy', 'true');
  say('', false);
  try {
    await saveChanges();
  } finally {
    form.setAttribute('aria-busy', 'false');
  }
}

async function saveChanges() {
  const changes = formChanges();
  if (Object.keys(changes).length === 0) {
    say('Nothing changed.', false);
    return;
  }
  const said = effects(changes);
  if (said.length > 0 && !window.confirm(said.join('\n') + '\n\nSave anyway?')) {
    say('Nothing was saved.', false);
    return;
  }
  const { status, data } = await call('POST', '/api/settings', changes);
  if (status === 401) {
    pending = changes;
    $('outcomes').textContent = '';
    showSignIn(true);
    say(SESSION_ENDED, true);
    return;
  }
  const failed = showOutcomes(data.fields || {});
  if (status === 200) say('Saved.', false);
  else if (status === 403) say(data.error || 'Refused.', true);
  else if (status === 422) say('Some values were not accepted; see below.', true);
  else say(data.error || 'The change failed (HTTP ' + status + ').', true);
  // What was not taken stays as typed, with why and what is stored beside it.
  const keep = data.fields ? failed : new Set(Object.keys(changes));
  if (data.values) fill(data.values, keep);
  else await loadSettings(keep);
  for (const name of failed) {
    const f = data.fields[name];
    const stored = shown[name] !== undefined ? shown[name] : 'unknown';
    note(name, f.message + ' (stored: ' + stored + ')');
  }
  await loadEvents();
  await loadChanges();
}

// Puts the edits of a save cut off by an ended session back in the form.
function restorePending() {
  if (!pending) return;
  for (const name of Object.keys(pending)) setInput(name, pending[name]);
  pending = null;
  say('Your edits are back in the form; nothing is saved until you save them.', false);
}

async function signIn(event) {
  event.preventDefault();
  const { status, data } = await call('POST', '/api/signin',
    { name: $('signin-name').value, password: $('signin-password').value });
  $('signin-password').value = '';
  if (status !== 200) {
    say(data.error || 'Sign-in failed.', true);
    return;
  }
  session = data;
  say('', false);
  await showSettings();
}

async function signOut() {
  await call('POST', '/api/signout', {});
  $('outcomes').textContent = '';
  say('Signed out.', false);
  showSignIn(true);
}

async function start() {
  $('signin').addEventListener('submit', signIn);
  $('settings').addEventListener('submit', save);
  $('signout').addEventListener('click', signOut);
  const { status, data } = await call('GET', '/api/session');
  if (status === 200) {
    session = data;
    await showSettings();
  } else {
    showSignIn(data.usersExist);
  }
}

document.addEventListener('DOMContentLoaded', start);
