'use strict';
// The settings page: sign in, read and change the eight settings, list the
// change events. Every change carries the session's token in a header. A
// save sends only the fields the user changed; a field the server did not
// take keeps what the user typed, and edits cut off by an ended session
// come back after the next sign-in. The page follows the server's change
// stream, so a change made by anyone (another session, the command line,
// Redfish) shows at once, with who made it and how in the list of changes.
// Saves and the refreshes the stream asks for run one after the other, so
// a refresh never lands in the middle of a save and undoes what it set.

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
// Outcomes of a value not taken; any other word the page does not know is
// shown as neither.
const FAILED_OUTCOMES = ['rejected', 'not stored', 'refused', 'unknown', 'not applied'];
// The page's own check of each number field, before anything is sent.
const RULES = {
  kvmPort: { test: (v) => /^[0-9]+$/.test(v) && Number(v) >= 1 && Number(v) <= 65535,
             says: 'The port must be a whole number from 1 to 65535.' },
  kvmMaxSessions: { test: (v) => /^-?[0-9]+$/.test(v), says: 'Enter a whole number.' },
  vmMaxSessions: { test: (v) => /^-?[0-9]+$/.test(v), says: 'Enter a whole number.' },
};

let session = null;
// The stored values as last read: a field differing from its entry is an edit.
let shown = {};
// Edits of a save that found the session ended, for after the next sign-in.
let pending = null;
// The open change stream while signed in.
let stream = null;
// Saves and refreshes, one at a time, in the order asked.
let queue = Promise.resolve();
// A refresh is waiting in the queue already (more announcements add none).
let refreshWaiting = false;

const $ = (id) => document.getElementById(id);

function serially(task) {
  const run = queue.then(task);
  queue = run.catch(() => {});
  return run;
}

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
  $('signin-password').value = '';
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
  stream.onmessage = () => {
    if (refreshWaiting) return;
    refreshWaiting = true;
    // After a save in progress, so it reads what the save left.
    serially(async () => {
      refreshWaiting = false;
      if (!session) return;
      await loadSettings(editedFields());
      await loadEvents();
      await loadChanges();
    });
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

// A setting's value as the list shows it: switches as on and off.
function valueText(name, value) {
  if (CHECKBOXES.includes(name) && (value === '0' || value === '1')) return value === '1' ? 'on' : 'off';
  return value === '' ? '(none)' : value;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// The browser's local time, to the second.
function localTime(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
    pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

function span(className, text) {
  const part = document.createElement('span');
  part.className = className;
  part.textContent = text;
  return part;
}

function changeItem(entry) {
  const item = document.createElement('li');
  const outcome = entry.outcome;
  item.className = OK_OUTCOMES.includes(outcome) ? 'ok'
    : FAILED_OUTCOMES.includes(outcome) ? 'failed' : 'other';
  const when = document.createElement('time');
  when.dateTime = new Date(entry.timeMs).toISOString();
  when.textContent = localTime(entry.timeMs);
  item.appendChild(when);
  item.appendChild(span('what', entry.user + ' (' + entry.wayIn + '): ' +
    (LABELS[entry.name] || entry.name) + ' ' + valueText(entry.name, entry.oldValue) + ' \u2192 ' +
    valueText(entry.name, entry.newValue)));
  // An outcome word this page does not know shows as it is.
  item.appendChild(span('outcome', entry.outcomeText || outcome));
  return item;
}

// Who changed what, and through which way in, newest first.
async function loadChanges() {
  const { status, data } = await call('GET', '/api/audit');
  if (status !== 200) return;
  const list = $('changes');
  list.textContent = '';
  for (const entry of data.entries) list.appendChild(changeItem(entry));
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

// A note under the field: 'invalid' marks the field as not taken,
// 'underneath' as changed elsewhere while being edited; no text clears it.
function note(name, text, kind) {
  const box = $('note-' + name);
  box.textContent = text;
  box.hidden = !text;
  box.className = 'note' + (text ? ' ' + kind : '');
  if (text && kind === 'invalid') $(name).setAttribute('aria-invalid', 'true');
  else $(name).removeAttribute('aria-invalid');
  $('row-' + name).classList.toggle('underneath', Boolean(text) && kind === 'underneath');
}

// Shows the stored values, except in the fields named in `keep`, which
// keep what the user typed; such a field whose stored value changed since
// it was shown is marked, so the user knows a save would replace it.
function fill(values, keep) {
  const before = shown;
  shown = {};
  for (const name of NAMES) {
    const value = values[name];
    if (value === null || value === undefined) continue;
    shown[name] = value;
    if (!keep || !keep.has(name)) {
      setInput(name, value);
      if ($('row-' + name).classList.contains('underneath')) note(name, '');
    } else if (before[name] !== undefined && before[name] !== value) {
      if (inputValue(name) === value) note(name, '');
      else note(name, 'Changed elsewhere to ' + valueText(name, value) +
        ' while you were editing; saving replaces it.', 'underneath');
    }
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

// The names of the fields sent that were not taken.
function notTaken(fields) {
  const failed = new Set();
  for (const name of NAMES) note(name, '');
  for (const name of Object.keys(fields)) {
    if (NAMES.includes(name) && !OK_OUTCOMES.includes(fields[name].outcome)) failed.add(name);
  }
  return failed;
}

// The page's own check of the values to send; marks the fields that fail it.
function checkFields(changes) {
  let first = null;
  for (const name of Object.keys(changes)) {
    const rule = RULES[name];
    if (rule && !rule.test(changes[name])) {
      note(name, rule.says, 'invalid');
      if (!first) first = name;
    }
  }
  if (first) $(first).focus();
  return first === null;
}

async function save(event) {
  event.preventDefault();
  const form = $('settings');
  if (form.getAttribute('aria-busy') === 'true') return;
  // Busy until the outcome is shown, so a second save waits for the first.
  form.setAttribute('aria-busy', 'true');
  say('', false);
  try {
    await serially(saveChanges);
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
  // Nothing to confirm for a value that cannot be sent.
  if (!checkFields(changes)) {
    say('Some values need correcting; see the marked fields. Nothing was saved.', true);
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
    showSignIn(true);
    say(SESSION_ENDED, true);
    return;
  }
  const failed = notTaken(data.fields || {});
  if (status === 200) say('Saved.', false);
  else if (status === 403) say(data.error || 'Refused.', true);
  else if (status === 422) say('Some values were not accepted; see the marked fields.', true);
  else say(data.error || 'The change failed (HTTP ' + status + ').', true);
  // What was not taken stays as typed, with why and what is stored beside it.
  const keep = data.fields ? failed : new Set(Object.keys(changes));
  if (data.values) fill(data.values, keep);
  else await loadSettings(keep);
  for (const name of failed) {
    const f = data.fields[name];
    const stored = shown[name] !== undefined ? shown[name] : 'unknown';
    note(name, f.message + ' (stored: ' + stored + ')', 'invalid');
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
  const password = $('signin-password');
  const answer = call('POST', '/api/signin', { name: $('signin-name').value, password: password.value });
  // Never left in the form, whatever the answer.
  password.value = '';
  const { status, data } = await answer;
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
  say('Signed out.', false);
  showSignIn(true);
}

async function start() {
  $('signin').addEventListener('submit', signIn);
  $('settings').addEventListener('submit', save);
  $('signout').addEventListener('click', signOut);
  // Editing a field takes back the mark of a value not taken.
  for (const name of NAMES) {
    $(name).addEventListener('input', () => {
      if ($(name).getAttribute('aria-invalid') === 'true' || inputValue(name) === shown[name]) {
        note(name, '');
      }
    });
  }
  const { status, data } = await call('GET', '/api/session');
  if (status === 200) {
    session = data;
    await showSettings();
  } else {
    showSignIn(data.usersExist);
  }
}

document.addEventListener('DOMContentLoaded', start);
