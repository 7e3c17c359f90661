// The settings page in a real browser: headless Chromium driven by
// playwright-core against a running `rp-host serve` with a fresh state
// folder, once over plain HTTP and once over HTTPS (the server's own
// certificate, its errors ignored). An administrator sees every switch as
// stored, each setting with its help text in aligned rows, saves the port
// alone (one change, the control tool untouched), confirms or cancels
// changes that drop consoles (one confirmation, and none for a value the
// field's own check refuses), keeps a rejected value as typed and marked
// with the stored one beside it, and keeps the edits of a save whose
// session had ended; follows changes made elsewhere (the command line, a
// Redfish client) as they happen, in one list of changes in the browser's
// local time saying who made them, how and with which outcome, marks a
// field being edited whose stored value changes underneath, and keeps the
// form as a save set it when a change is announced during the save; an
// operator sees the form read-only. No page resource fails (the favicon is
// served).
//
//   RP_HOST=build/default/bin/rp-host RP_ARTIFACTS=build/default/artifacts \
//     node tests/browser/settings-page.mjs
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const rpHost = process.env.RP_HOST;
const artifacts = process.env.RP_ARTIFACTS || 'artifacts';
if (!rpHost || !existsSync(rpHost)) {
  console.error('settings-page: set RP_HOST to the rp-host program');
  process.exit(2);
}

const SESSION_ENDED = 'Your session ended; nothing was saved. Sign in again.';
const SWITCHES = ['kvmEnabled', 'kvmEncEnabled', 'vmEnabled', 'vmEncEnabled',
                  'lowPowerUsbEnabled'];
const NAMES = [...SWITCHES, 'kvmMaxSessions', 'kvmPort', 'vmMaxSessions'];
// Not a whole hour off UTC, so no slip in the time shown passes.
const ZONE = 'Asia/Kathmandu';

// `ms` as the page shows it in `zone`: "YYYY-MM-DD HH:MM:SS".
function zoneTime(ms, zone) {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit',
    minute: '2-digit', second: '2-digit', hourCycle: 'h23',
  }).formatToParts(new Date(ms));
  const part = (type) => parts.find((p) => p.type === type).value;
  return `${part('year')}-${part('month')}-${part('day')} ${part('hour')}:${part('minute')}:${part('second')}`;
}

// Counts the messages of the page's change stream, before the page's own
// handler sees them, so the test knows when one has arrived.
function countAnnouncements() {
  window.announced = 0;
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => { window.announced += 1; });
    }
  };
}

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch (e) {
      // not this one
    }
  }
  throw new Error('no chromium on PATH (bash scripts/setup installs it)');
}

let prefix = '';
function check(condition, what) {
  if (!condition) throw new Error('failed: ' + prefix + what);
  console.log('ok: ' + prefix + what);
}

async function until(condition, what) {
  for (let i = 0; i < 200; i++) {
    if (await condition()) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error('the page never got there: ' + prefix + (what || ''));
}

// One server with its own state folder.
class Rig {
  constructor() {
    this.state = mkdtempSync(join(tmpdir(), 'rp-browser-'));
    this.env = { ...process.env, XDG_STATE_HOME: this.state };
    this.journal = join(this.state, 'remote-presence', 'zelt_control.journal');
    this.child = null;
  }

  run(args, input, status = 0) {
    const run = spawnSync(rpHost, args, { env: this.env, input: input || '' });
    if (run.status !== status) {
      throw new Error('rp-host ' + args.join(' ') + ': ' + run.stderr.toString());
    }
    return run.stdout.toString();
  }

  addUser(name, role, password) {
    this.run(['useradd', name, '--role', role], password + '\n');
  }

  // name -> value, as the store holds them now.
  stored() {
    const values = {};
    for (const line of this.run(['get']).trim().split('\n')) {
      const at = line.indexOf('=');
      values[line.slice(0, at)] = line.slice(at + 1);
    }
    return values;
  }

  journalText() {
    return existsSync(this.journal) ? readFileSync(this.journal, 'utf8') : '';
  }

  start() {
    return new Promise((resolve, reject) => {
      this.child = spawn(rpHost, ['serve', '--listen', '127.0.0.1:0', '--listen-tls', '127.0.0.1:0'],
        { env: this.env, stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      this.child.stdout.on('data', (chunk) => {
        out += chunk.toString();
        const plain = out.match(/serving (http:\/\/127\.0\.0\.1:\d+\/)/);
        const tls = out.match(/serving (https:\/\/127\.0\.0\.1:\d+\/)/);
        if (plain && tls) resolve({ http: plain[1], https: tls[1] });
      });
      this.child.on('exit', (code) => reject(new Error('rp-host serve ended (' + code + '): ' + out)));
    });
  }

  stop() {
    if (this.child) {
      this.child.removeAllListeners('exit');
      this.child.kill('SIGTERM');
    }
    rmSync(this.state, { recursive: true, force: true });
  }
}

// Answers the page's confirmations as told and keeps what they said.
function watchDialogs(page) {
  const dialogs = { answer: 'accept', said: [] };
  page.on('dialog', async (dialog) => {
    dialogs.said.push(dialog.message());
    if (dialogs.answer === 'accept') await dialog.accept();
    else await dialog.dismiss();
  });
  return dialogs;
}

async function signIn(page, url, name, password) {
  if (url) await page.goto(url);
  await page.fill('#signin-name', name);
  await page.fill('#signin-password', password);
  await page.click('#signin button[type=submit]');
  await page.waitForSelector('#settings-view:not([hidden])');
  check(await page.inputValue('#signin-password') === '', 'after sign-in the password field is empty');
  await until(async () => (await page.inputValue('#kvmPort')) !== '', 'the values are shown');
}

async function message(page) {
  return (await page.textContent('#message')).trim();
}

// The newest `among` entries of the list of changes (one save's entries
// share their time): what, and the outcome.
async function newestChanges(page, among) {
  const items = page.locator('#changes li');
  const count = Math.min(await items.count(), among);
  const found = [];
  for (let i = 0; i < count; i++) {
    found.push({ what: await items.nth(i).locator('.what').textContent(),
                 outcome: await items.nth(i).locator('.outcome').textContent() });
  }
  return found;
}

async function untilNewestChange(page, what, outcome, among = 1) {
  await until(async () => (await newestChanges(page, among))
    .some((c) => c.what.endsWith(what) && c.outcome === outcome),
  `the newest change is "${what}: ${outcome}"`);
  check(true, `the list of changes says "${what}": ${outcome}`);
}

// The note under a field, and how the field is marked.
async function fieldMark(page, name) {
  return {
    invalid: await page.getAttribute('#' + name, 'aria-invalid') === 'true',
    underneath: await page.locator('#row-' + name + '.underneath').count() === 1,
    note: (await page.isVisible('#note-' + name)) ? (await page.textContent('#note-' + name)).trim() : '',
  };
}

// Saves and waits until the page has shown the whole outcome.
async function saveAndWait(page, expected) {
  await page.click('#save');
  await page.waitForSelector('#settings:not([aria-busy="true"])', { state: 'attached' });
  await page.waitForSelector('#message:not([hidden])');
  const said = await message(page);
  if (said !== expected) throw new Error('failed: ' + prefix + `the page said "${said}", not "${expected}"`);
}

// The look: one column of labels, one of controls, a help line under each.
async function checkLayout(admin) {
  const rows = await admin.evaluate((names) => names.map((name) => {
    const label = document.querySelector(`label[for=${name}]`);
    const help = document.getElementById('help-' + name);
    const control = document.getElementById(name);
    const box = label ? label.getBoundingClientRect() : null;
    const field = control.getBoundingClientRect();
    return { name, label: box && box.left, control: field.left,
             beside: box !== null && field.left > box.right && Math.abs(field.top - box.top) < 12,
             help: help ? help.textContent.trim() : '',
             describedBy: control.getAttribute('aria-describedby') || '',
             helpBelow: help ? help.getBoundingClientRect().top >= control.getBoundingClientRect().bottom - 1 : false };
  }), NAMES);
  for (const row of rows) {
    check(row.beside && row.label === rows[0].label && row.control === rows[0].control,
      `${row.name}: its label, and the control beside it, line up with the others (${row.label}, ${row.control})`);
    check(row.help.length > 20 && row.helpBelow && row.describedBy.includes('help-' + row.name),
      `${row.name}: a help line under it, tied to the field: ${row.help}`);
  }
  const help = Object.fromEntries(rows.map((row) => [row.name, row.help]));
  check(/low-power/i.test(help.lowPowerUsbEnabled), 'the low-power USB help says what it does');
  check(/at once/.test(help.kvmMaxSessions) && /at once/.test(help.vmMaxSessions),
    'the session limits say what they allow');
}

// The KVM switch: off asks one confirmation naming open remote consoles,
// on asks none, a cancel stores nothing; with a port change still one.
async function checkKvmOff(t) {
  const { admin, dialogs, rig } = t;
  dialogs.said = [];
  await admin.check('#kvmEnabled');
  await saveAndWait(admin, 'Saved.');
  check(dialogs.said.length === 0, 'turning KVM on asks nothing: ' + dialogs.said.join(' | '));
  await admin.uncheck('#kvmEnabled');
  dialogs.answer = 'dismiss';
  await saveAndWait(admin, 'Nothing was saved.');
  check(dialogs.said.length === 1 && dialogs.said[0].includes('Turning KVM off drops every open remote console'),
    'turning KVM off asks once, naming open remote consoles: ' + dialogs.said.join(' | '));
  check(rig.stored().kvmEnabled === '1', 'a cancelled KVM off stores nothing');
  dialogs.said = [];
  dialogs.answer = 'accept';
  const port = await admin.inputValue('#kvmPort');
  await admin.fill('#kvmPort', '5999');
  await saveAndWait(admin, 'Saved.');
  check(dialogs.said.length === 1 && dialogs.said[0].includes('Turning KVM off') &&
        dialogs.said[0].includes('clients must use the new port 5999'),
    'KVM off with a port change asks one confirmation naming both: ' + dialogs.said.join(' | '));
  check(rig.stored().kvmEnabled === '0', 'the confirmed KVM off is stored');
  await untilNewestChange(admin, 'KVM enabled on \u2192 off', 'saved', 2);
  await admin.fill('#kvmPort', port);
  await saveAndWait(admin, 'Saved.');
}

// A value the field's own check refuses is marked there, asks nothing and
// sends nothing.
async function checkOwnFieldCheck(t) {
  const { admin, dialogs, rig } = t;
  const stored = rig.stored().kvmPort;
  for (const value of ['70000', '0', '']) {
    dialogs.said = [];
    await admin.fill('#kvmPort', value);
    await saveAndWait(admin, 'Some values need correcting; see the marked fields. Nothing was saved.');
    const mark = await fieldMark(admin, 'kvmPort');
    check(dialogs.said.length === 0, `a port of "${value}" asks no confirmation: ` + dialogs.said.join(' | '));
    check(mark.invalid && mark.note.includes('from 1 to 65535'),
      `a port of "${value}" is marked at the field: ${mark.note}`);
    check(!(await fieldMark(admin, 'kvmMaxSessions')).invalid, 'no other field is marked');
    check(rig.stored().kvmPort === stored, `a port of "${value}" is not sent`);
  }
  await admin.fill('#kvmPort', stored);
  check(!(await fieldMark(admin, 'kvmPort')).invalid, 'correcting the field takes its mark back');
}

// A field being edited whose stored value changes elsewhere keeps the edit
// and says so; the next save takes the mark back.
async function checkChangedUnderneath(t) {
  const { admin, rig } = t;
  await admin.fill('#vmMaxSessions', '3');
  rig.run(['set', 'vmMaxSessions=9', 'kvmMaxSessions=5']);
  await until(async () => (await admin.inputValue('#kvmMaxSessions')) === '5',
    'the change of a field not being edited shows');
  await until(async () => (await fieldMark(admin, 'vmMaxSessions')).underneath,
    'the field being edited is marked');
  const mark = await fieldMark(admin, 'vmMaxSessions');
  check(await admin.inputValue('#vmMaxSessions') === '3' && mark.note.includes('Changed elsewhere to 9'),
    'the edited field keeps the edit and names the new stored value: ' + mark.note);
  check(!(await fieldMark(admin, 'kvmMaxSessions')).underneath, 'a field not being edited is not marked');
  await saveAndWait(admin, 'Saved.');
  check(rig.stored().vmMaxSessions === '3' && !(await fieldMark(admin, 'vmMaxSessions')).underneath,
    'the save stores the edit and takes the mark back');
}

// A change announced on the stream while a save is in flight: the stream's
// read is answered only after the save, as a slow one would be.
async function checkAnnouncedDuringSave(t) {
  const { admin, rig } = t;
  const before = await admin.evaluate(() => window.announced);
  let saveHeld = true;
  const heldReads = [];
  await admin.route('**/api/settings', async (route) => {
    const request = route.request();
    if (request.method() === 'POST') {
      rig.run(['set', 'kvmMaxSessions=7']);
      await until(async () => (await admin.evaluate(() => window.announced)) > before,
        'the stream announces the command line\'s change');
      // A read the page starts for it now would see the values before the save.
      await new Promise((done) => setTimeout(done, 300));
      const response = await route.fetch();
      saveHeld = false;
      await route.fulfill({ response });
    } else if (saveHeld) {
      const response = await route.fetch();
      heldReads.push(() => route.fulfill({ response }));
    } else {
      await route.continue();
    }
  });
  await admin.fill('#kvmPort', '0450');
  await saveAndWait(admin, 'Saved.');
  await until(async () => (await admin.inputValue('#kvmMaxSessions')) === '7',
    'the announced change shows after the save');
  for (const answer of heldReads) {
    const next = admin.waitForRequest('**/api/events');
    await answer();
    await next;
  }
  await admin.unroute('**/api/settings');
  check(await admin.inputValue('#kvmPort') === '296' && !(await fieldMark(admin, 'kvmPort')).underneath,
    'a change announced during a save leaves the port as the save set it (0450 read as 296), unmarked');
  await saveAndWait(admin, 'Nothing changed.');
  check(true, 'and the page holds no edit the save already stored');
}

async function scenario(browser, scheme) {
  prefix = scheme + ': ';
  const rig = new Rig();
  try {
    rig.addUser('admin', 'admin', 'admin secret');
    rig.addUser('op', 'operator', 'operator secret');
    // Both values among the switches, so neither an inverted nor a fixed
    // box passes.
    rig.run(['set', 'kvmEnabled=0', 'kvmEncEnabled=1', 'vmEncEnabled=1', 'lowPowerUsbEnabled=0']);
    rig.run(['set', 'vmEnabled=0']);
    const urls = await rig.start();
    const url = urls[scheme];
    const context = await browser.newContext({ ignoreHTTPSErrors: scheme === 'https', timezoneId: ZONE });
    await context.addInitScript(countAnnouncements);
    const admin = await context.newPage();
    const failedLoads = [];
    admin.on('response', (response) => {
      if (response.status() >= 400 && !new URL(response.url()).pathname.startsWith('/api/'))
        failedLoads.push(response.status() + ' ' + response.url());
    });
    const dialogs = watchDialogs(admin);
    const t = { rig, admin, dialogs };

    // A wrong password: refused, and the field is empty again.
    await admin.goto(url);
    await admin.fill('#signin-name', 'admin');
    await admin.fill('#signin-password', 'wrong secret');
    await admin.click('#signin button[type=submit]');
    await until(async () => (await message(admin)) !== '', 'the failed sign-in is told');
    check(await admin.inputValue('#signin-password') === '', 'after a failed sign-in the password field is empty');
    await signIn(admin, null, 'admin', 'admin secret');

    const icon = await admin.getAttribute('link[rel=icon]', 'href');
    for (const path of [icon, '/favicon.ico']) {
      const answer = await admin.request.get(new URL(path, url).href);
      check(answer.status() === 200 && answer.headers()['content-type'].startsWith('image/'),
        `the favicon ${path} is served (${answer.status()} ${answer.headers()['content-type']})`);
    }
    await checkLayout(admin);

    // Every switch as stored.
    let stored = rig.stored();
    check(stored.vmEnabled === '0', 'the tool keeps virtual media off in the store');
    for (const name of SWITCHES) {
      check(await admin.isChecked('#' + name) === (stored[name] === '1'),
        `the ${name} box shows the stored ${stored[name]}`);
    }
    check(await admin.inputValue('#kvmPort') === '5900', 'the KVM port shows the default 5900');
    check(await admin.isEnabled('#kvmPort'), 'an administrator may edit the port');
    check((await admin.textContent('#settings')).includes('1–65535'), 'the port rule is shown');
    check(await admin.getAttribute('#kvmPort', 'min') === '1' &&
          await admin.getAttribute('#kvmPort', 'max') === '65535', 'the port field is bounded');
    await admin.waitForSelector('#events li', { state: 'attached' });
    const eventsBefore = await admin.locator('#events li').count();
    const changesBefore = await admin.locator('#changes li').count();
    check(!(await admin.isVisible('#events')) &&
          !(await admin.innerText('#settings-view')).includes('gui_event_'),
      'the raw event names are out of the main view');

    // The port alone: asked to confirm, one change, the tool not called.
    const journal = rig.journalText();
    await admin.fill('#kvmPort', '443');
    dialogs.answer = 'accept';
    await saveAndWait(admin, 'Saved.');
    check(dialogs.said.length === 1 && dialogs.said[0].includes('drops every open remote console') &&
          dialogs.said[0].includes('clients must use the new port 443'),
      'changing the port asks first, naming the effect: ' + dialogs.said[0]);
    await until(async () => (await admin.locator('#changes li').count()) === changesBefore + 1,
      'one more change');
    await untilNewestChange(admin, 'admin (page): KVM port 5900 \u2192 443', 'saved');
    const when = await admin.getAttribute('#changes li:first-child time', 'datetime');
    const shownWhen = await admin.textContent('#changes li:first-child time');
    check(Math.abs(Date.parse(when) - Date.now()) < 10 * 60 * 1000 && shownWhen === zoneTime(Date.parse(when), ZONE),
      `the change's time is in the browser's local time (${ZONE}): ${shownWhen} for ${when}`);
    check(rig.journalText() === journal, 'a save of the port alone leaves the tool\'s journal as it was');
    await admin.reload();
    await admin.waitForSelector('#settings-view:not([hidden])');
    await until(async () => (await admin.inputValue('#kvmPort')) !== '');
    check(await admin.inputValue('#kvmPort') === '443', 'after a reload the port is 443');
    await until(async () => (await admin.locator('#events li').count()) === eventsBefore + 1,
      'one more change event');
    await admin.click('#event-details summary');
    check((await admin.locator('#events li').allTextContents()).pop()
      .includes('gui_event_rp_config_changed'), 'the new change event is listed under the details');

    // Turning virtual media on asks nothing; off asks, and a cancel saves nothing.
    dialogs.said = [];
    await admin.check('#vmEnabled');
    await saveAndWait(admin, 'Saved.');
    check(dialogs.said.length === 0, 'turning virtual media on asks nothing');
    check(rig.stored().vmEnabled === '1', 'virtual media is on in the store');
    await untilNewestChange(admin, 'Virtual media enabled off \u2192 on', 'switched on, not stored by the plug-in');
    const journalOn = rig.journalText();
    await admin.uncheck('#vmEnabled');
    dialogs.answer = 'dismiss';
    await saveAndWait(admin, 'Nothing was saved.');
    check(dialogs.said.length === 1 && dialogs.said[0].includes('Turning virtual media off'),
      'turning virtual media off asks first: ' + dialogs.said[0]);
    check(rig.journalText() === journalOn && rig.stored().vmEnabled === '1',
      'a cancelled save runs nothing and stores nothing');
    dialogs.answer = 'accept';
    await saveAndWait(admin, 'Saved.');
    check(rig.journalText() === journalOn + 'svcdisable --type rm\n',
      'the confirmed save stops the service once');
    await admin.reload();
    await admin.waitForSelector('#settings-view:not([hidden])');
    await until(async () => (await admin.inputValue('#kvmPort')) !== '');
    check(!(await admin.isChecked('#vmEnabled')), 'after a reload the virtual-media box stays off');
    check(rig.stored().vmEnabled === '0', 'a get shows virtual media off');

    await checkKvmOff(t);
    await checkOwnFieldCheck(t);

    // A value the plug-in does not take stays as typed, marked, with why
    // and the stored value beside it.
    const huge = '99999999999999999999';
    await admin.fill('#kvmMaxSessions', huge);
    await saveAndWait(admin, 'Some values were not accepted; see the marked fields.');
    check(await admin.inputValue('#kvmMaxSessions') === huge, 'the rejected field keeps what was typed');
    const mark = await fieldMark(admin, 'kvmMaxSessions');
    check(mark.invalid && mark.note.includes('(stored: 4)') && mark.note.length > '(stored: 4)'.length,
      'the field is marked, with the message and the stored value beside it: ' + mark.note);
    for (const name of NAMES.filter((n) => n !== 'kvmMaxSessions'))
      check(!(await fieldMark(admin, name)).invalid, `the ${name} field is not marked`);
    check(rig.stored().kvmMaxSessions === '4', 'nothing was stored for it');
    await untilNewestChange(admin, 'KVM max sessions 4 \u2192 ' + huge, 'not saved: the store did not take it');
    await admin.fill('#kvmMaxSessions', '4');
    check(!(await fieldMark(admin, 'kvmMaxSessions')).invalid, 'editing the field takes its mark back');

    // A save after the session ended: said so, and the edits come back.
    await admin.fill('#kvmPort', '444');
    await context.clearCookies();
    await saveAndWait(admin, SESSION_ENDED);
    check(await admin.isVisible('#signin-view'), 'the sign-in form is shown');
    check(!(await admin.isVisible('#settings-view')), 'the form is not shown as saved');
    check(rig.stored().kvmPort === '443', 'nothing was saved');
    await signIn(admin, null, 'admin', 'admin secret');
    await until(async () => (await message(admin)).startsWith('Your edits are back'),
      'the page says the edits are back');
    check(await admin.inputValue('#kvmPort') === '444', 'after signing in again the edit is back');
    await saveAndWait(admin, 'Saved.');
    check(rig.stored().kvmPort === '444', 'and it is saved on the next save');

    // Changes made elsewhere show on the open page, with who and how.
    let started = Date.now();
    rig.run(['set', 'kvmPort=445']);
    await until(async () => (await admin.inputValue('#kvmPort')) === '445',
      'the command line\'s change shows');
    console.log(`  (${prefix}the command line's change showed after ${Date.now() - started} ms)`);
    check(Date.now() - started < 3000, 'a change by rp-host set shows on the open page at once');
    await untilNewestChange(admin, '(command line): KVM port 444 \u2192 445', 'saved');
    // A refused write changes nothing, so nothing is announced: the list
    // shows it when next read.
    rig.run(['set', 'kvmPort=70000'], '', 4);
    await admin.reload();
    await admin.waitForSelector('#settings-view:not([hidden])');
    await untilNewestChange(admin, '(command line): KVM port 445 \u2192 70000',
      'refused: the port must be a number from 1 to 65535');
    started = Date.now();
    const patched = await fetch(urls.http + 'redfish/v1/Managers/bmc/NetworkProtocol', {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json',
                 Authorization: 'Basic ' + Buffer.from('admin:admin secret').toString('base64') },
      body: JSON.stringify({ KVMIP: { Port: 446 } }),
    });
    check(patched.status === 200, 'a Redfish client changes the port (HTTP ' + patched.status + ')');
    await until(async () => (await admin.inputValue('#kvmPort')) === '446',
      'the Redfish change shows');
    check(Date.now() - started < 3000, 'a change over Redfish shows on the open page at once');
    await untilNewestChange(admin, 'admin (Redfish): KVM port 445 \u2192 446', 'saved');
    const [second, third] = await admin.locator('#changes li .what').allTextContents().then((l) => l.slice(1, 3));
    check(second.endsWith('KVM port 445 \u2192 70000') && third.endsWith('KVM port 444 \u2192 445'),
      'the list is the newest first: ' + JSON.stringify([second, third]));

    await checkChangedUnderneath(t);
    await checkAnnouncedDuringSave(t);

    check(failedLoads.length === 0, 'no page resource failed to load: ' + failedLoads.join(', '));
    await admin.screenshot({ path: join(artifacts, `settings-admin-${scheme}.png`), fullPage: true });
    await admin.click('#signout');
    await admin.waitForSelector('#signin-view:not([hidden])');
    check(await admin.inputValue('#signin-password') === '', 'signed out, with an empty password field');

    // The operator.
    const operator = await context.newPage();
    await signIn(operator, url, 'op', 'operator secret');
    check(await operator.isVisible('#read-only'), 'the operator is told the view is read-only');
    check(await operator.isDisabled('#kvmPort'), 'the port field is read-only for an operator');
    check(await operator.isDisabled('#kvmEnabled'), 'the switches are read-only for an operator');
    check(!(await operator.isVisible('#save')), 'no save button for an operator');
    check(await operator.inputValue('#kvmPort') === '296', 'the operator sees the stored port');
    stored = rig.stored();
    for (const name of SWITCHES) {
      check(await operator.isChecked('#' + name) === (stored[name] === '1'),
        `the operator's ${name} box shows the stored ${stored[name]}`);
    }
    await operator.screenshot({ path: join(artifacts, `settings-operator-${scheme}.png`),
      fullPage: true });
    await context.close();
  } finally {
    rig.stop();
  }
}

let browser = null;
try {
  mkdirSync(artifacts, { recursive: true });
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  for (const scheme of ['http', 'https']) await scenario(browser, scheme);
  console.log('settings-page: passed over HTTP and HTTPS; screenshots in ' + artifacts);
} catch (e) {
  console.error('settings-page: ' + (e && e.stack ? e.stack : e));
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
}
