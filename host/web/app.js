'use strict';
// The settings page: sign in, read and change the eight settings, list the
// change events. Every change carries the session's token in a header.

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

let session = null;
let shown = {};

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
  await loadEvents();
}

function fill(values) {
  shown = {};
  for (const name of NAMES) {
    const value = values[name];
    const input = $(name);
    if (value === null || value === undefined) continue;
    shown[name] = value;
    if (CHECKBOXES.includes(name)) input.checked = value !== '0';
    else input.value = value;
  }
}

async function loadSettings() {
  const { status, data } = await call('GET', '/api/settings');
  if (status === 401) return showSignIn(true);
  if (data.values) fill(data.values);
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
    const input = $(name);
    const value = CHECKBOXES.includes(name) ? (input.checked ? '1' : '0') : input.value.trim();
    if (value !== shown[name]) changes[name] = value;
  }
  return changes;
}

function showOutcomes(fields) {
  const list = $('outcomes');
  list.textContent = '';
  for (const name of Object.keys(fields)) {
    const f = fields[name];
    const item = document.createElement('li');
    const ok = ['changed', 'unchanged', 'applied'].includes(f.outcome);
    item.className = ok ? '' : 'failed';
    item.textContent = LABELS[name] + ': ' + f.outcome + ' — ' + f.message;
    list.appendChild(item);
  }
}

async function save(event) {
  event.preventDefault();
  const changes = formChanges();
  if (Object.keys(changes).length === 0) {
    say('Nothing changed.', false);
    return;
  }
  const { status, data } = await call('POST', '/api/settings', changes);
  showOutcomes(data.fields || {});
  if (status === 200) say('Saved.', false);
  else if (status === 401) return showSignIn(true);
  else if (status === 403) say(data.error || 'Refused.', true);
  else if (status === 422) say('Some values were not accepted; see below.', true);
  else say(data.error || 'The change failed (HTTP ' + status + ').', true);
  if (data.values) fill(data.values);
  else await loadSettings();
  await loadEvents();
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
