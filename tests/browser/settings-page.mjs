// The settings page in a real browser: headless Chromium driven by
// playwright-core against a running `rp-host serve` with a fresh state
// folder, once over plain HTTP and once over HTTPS (the server's own
// certificate, its errors ignored). An administrator sees every switch as
// stored, saves the port alone (one outcome, the control tool untouched),
// confirms or cancels changes that drop consoles, keeps a rejected value as
// typed with the stored one beside it, and keeps the edits of a save whose
// session had ended; follows changes made elsewhere (the command line, a
// Redfish client) as they happen, saying who made them and how; an operator
// sees the form read-only.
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

  run(args, input) {
    const run = spawnSync(rpHost, args, { env: this.env, input: input || '' });
    if (run.status !== 0) {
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
  await until(async () => (await page.inputValue('#kvmPort')) !== '', 'the values are shown');
}

async function message(page) {
  return (await page.textContent('#message')).trim();
}

async function outcomes(page) {
  return page.locator('#outcomes li').allTextContents();
}

// Saves and waits until the page has shown the whole outcome.
async function saveAndWait(page, expected) {
  await page.click('#save');
  await page.waitForSelector('#settings:not([aria-busy="true"])', { state: 'attached' });
  await page.waitForSelector('#message:not([hidden])');
  const said = await message(page);
  if (said !== expected) throw new Error('failed: ' + prefix + `the page said "${said}", not "${expected}"`);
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
    const context = await browser.newContext({ ignoreHTTPSErrors: scheme === 'https' });
    const admin = await context.newPage();
    const dialogs = watchDialogs(admin);
    await signIn(admin, url, 'admin', 'admin secret');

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
    await admin.waitForSelector('#events li');
    const eventsBefore = (await admin.locator('#events li').allTextContents()).length;

    // The port alone: asked to confirm, one outcome, the tool not called.
    const journal = rig.journalText();
    await admin.fill('#kvmPort', '443');
    dialogs.answer = 'accept';
    await saveAndWait(admin, 'Saved.');
    check(dialogs.said.length === 1 && dialogs.said[0].includes('drops every open remote console') &&
          dialogs.said[0].includes('clients must use the new port 443'),
      'changing the port asks first, naming the effect: ' + dialogs.said[0]);
    const portOutcomes = await outcomes(admin);
    check(portOutcomes.length === 1 && portOutcomes[0].startsWith('KVM port: changed'),
      'a save of the port alone has one outcome: ' + JSON.stringify(portOutcomes));
    check(rig.journalText() === journal, 'a save of the port alone leaves the tool\'s journal as it was');
    await admin.reload();
    await admin.waitForSelector('#settings-view:not([hidden])');
    await until(async () => (await admin.inputValue('#kvmPort')) !== '');
    check(await admin.inputValue('#kvmPort') === '443', 'after a reload the port is 443');
    await until(async () => (await admin.locator('#events li').count()) === eventsBefore + 1,
      'one more change event');
    check((await admin.locator('#events li').allTextContents()).pop()
      .includes('gui_event_rp_config_changed'), 'the new change event is listed');

    // Turning virtual media on asks nothing; off asks, and a cancel saves nothing.
    dialogs.said = [];
    await admin.check('#vmEnabled');
    await saveAndWait(admin, 'Saved.');
    check(dialogs.said.length === 0, 'turning virtual media on asks nothing');
    check(rig.stored().vmEnabled === '1', 'virtual media is on in the store');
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

    // KVM off asks too.
    dialogs.said = [];
    await admin.check('#kvmEnabled');
    await saveAndWait(admin, 'Saved.');
    await admin.uncheck('#kvmEnabled');
    await saveAndWait(admin, 'Saved.');
    check(dialogs.said.length === 1 && dialogs.said[0].includes('Turning KVM off drops every open remote console'),
      'turning KVM off asks first: ' + dialogs.said.join(' | '));

    // A value the plug-in does not take stays as typed, with why and the
    // stored value beside it.
    const huge = '99999999999999999999';
    await admin.fill('#kvmMaxSessions', huge);
    await saveAndWait(admin, 'Some values were not accepted; see below.');
    check(await admin.inputValue('#kvmMaxSessions') === huge, 'the rejected field keeps what was typed');
    const noteText = (await admin.textContent('#note-kvmMaxSessions')).trim();
    check(await admin.isVisible('#note-kvmMaxSessions') && noteText.includes('(stored: 4)') &&
          noteText.length > '(stored: 4)'.length,
      'the message and the stored value stand beside it: ' + noteText);
    check(rig.stored().kvmMaxSessions === '4', 'nothing was stored for it');
    await admin.fill('#kvmMaxSessions', '4');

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
    await until(async () => (await admin.locator('#changes li').first().textContent())
      .includes('(command line): KVM port 444 \u2192 445 (changed)'), 'the change is listed');
    check(true, 'the list says the command line changed the port from 444 to 445');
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
    await until(async () => (await admin.locator('#changes li').first().textContent())
      .includes('admin (Redfish): KVM port 445 \u2192 446 (changed)'), 'the Redfish change is listed');
    check(true, 'the list says admin changed the port over Redfish');
    await admin.screenshot({ path: join(artifacts, `settings-admin-${scheme}.png`), fullPage: true });
    await admin.click('#signout');
    await admin.waitForSelector('#signin-view:not([hidden])');
    check(true, 'signed out');

    // The operator.
    const operator = await context.newPage();
    await signIn(operator, url, 'op', 'operator secret');
    check(await operator.isVisible('#read-only'), 'the operator is told the view is read-only');
    check(await operator.isDisabled('#kvmPort'), 'the port field is read-only for an operator');
    check(await operator.isDisabled('#kvmEnabled'), 'the switches are read-only for an operator');
    check(!(await operator.isVisible('#save')), 'no save button for an operator');
    check(await operator.inputValue('#kvmPort') === '446', 'the operator sees the stored port');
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
