// The settings page in a real browser: headless Chromium driven by
// playwright-core against a running `rp-host serve` with a fresh state
// folder. An administrator changes the KVM port and sees it after a reload
// with an event in the list; an operator sees the form read-only.
//
//   RP_HOST=build/default/bin/rp-host RP_ARTIFACTS=build/default/artifacts \
//     node tests/browser/settings-page.mjs
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const rpHost = process.env.RP_HOST;
const artifacts = process.env.RP_ARTIFACTS || 'artifacts';
if (!rpHost || !existsSync(rpHost)) {
  console.error('settings-page: set RP_HOST to the rp-host program');
  process.exit(2);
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

function check(condition, what) {
  if (!condition) throw new Error('failed: ' + what);
  console.log('ok: ' + what);
}

const state = mkdtempSync(join(tmpdir(), 'rp-browser-'));
const env = { ...process.env, XDG_STATE_HOME: state };

function addUser(name, role, password) {
  const run = spawnSync(rpHost, ['useradd', name, '--role', role],
    { env, input: password + '\n' });
  if (run.status !== 0) throw new Error('useradd ' + name + ': ' + run.stderr.toString());
}

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(rpHost, ['serve', '--listen', '127.0.0.1:0'],
      { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk.toString();
      const found = out.match(/serving (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (found) resolve({ child, url: found[1] });
    });
    child.on('exit', (code) => reject(new Error('rp-host serve ended (' + code + '): ' + out)));
  });
}

async function until(condition) {
  for (let i = 0; i < 200; i++) {
    if (await condition()) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error('the page never got there');
}

async function signIn(page, url, name, password) {
  await page.goto(url);
  await page.fill('#signin-name', name);
  await page.fill('#signin-password', password);
  await page.click('#signin button[type=submit]');
  await page.waitForSelector('#settings-view:not([hidden])');
}

let server = null;
let browser = null;
try {
  addUser('admin', 'admin', 'admin secret');
  addUser('op', 'operator', 'operator secret');
  server = await startServer();
  mkdirSync(artifacts, { recursive: true });

  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });

  // The administrator.
  const admin = await browser.newPage();
  await signIn(admin, server.url, 'admin', 'admin secret');
  check(await admin.inputValue('#kvmPort') === '5900', 'the KVM port shows the default 5900');
  check(await admin.isEnabled('#kvmPort'), 'an administrator may edit the port');
  check((await admin.textContent('#settings')).includes('1–65535'), 'the port rule is shown');
  check(await admin.getAttribute('#kvmPort', 'min') === '1' &&
        await admin.getAttribute('#kvmPort', 'max') === '65535', 'the port field is bounded');
  await admin.fill('#kvmPort', '443');
  await admin.click('#save');
  // Only selectors and Node-side polling: the page's policy forbids eval.
  await admin.waitForSelector('#message:text-is("Saved.")');
  check((await admin.textContent('#outcomes')).includes('KVM port: changed'),
    'the outcome of the port is shown');
  await admin.reload();
  await admin.waitForSelector('#settings-view:not([hidden])');
  await until(async () => (await admin.inputValue('#kvmPort')) !== '');
  check(await admin.inputValue('#kvmPort') === '443', 'after a reload the port is 443');
  await admin.waitForSelector('#events li');
  const events = await admin.locator('#events li').allTextContents();
  check(events.length === 1 && events[0].includes('gui_event_rp_config_changed'),
    'one change event is listed');
  await admin.screenshot({ path: join(artifacts, 'settings-admin.png'), fullPage: true });
  await admin.click('#signout');
  await admin.waitForSelector('#signin-view:not([hidden])');
  check(true, 'signed out');

  // The operator.
  const operator = await browser.newPage();
  await signIn(operator, server.url, 'op', 'operator secret');
  check(await operator.isVisible('#read-only'), 'the operator is told the view is read-only');
  check(await operator.isDisabled('#kvmPort'), 'the port field is read-only for an operator');
  check(await operator.isDisabled('#kvmEnabled'), 'the switches are read-only for an operator');
  check(!(await operator.isVisible('#save')), 'no save button for an operator');
  check(await operator.inputValue('#kvmPort') === '443', 'the operator sees the stored port');
  await operator.screenshot({ path: join(artifacts, 'settings-operator.png'), fullPage: true });
  console.log('settings-page: passed; screenshots in ' + artifacts);
} catch (e) {
  console.error('settings-page: ' + (e && e.stack ? e.stack : e));
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (server) {
    server.child.removeAllListeners('exit');
    server.child.kill('SIGTERM');
  }
  rmSync(state, { recursive: true, force: true });
}
