// Shared pieces of the browser tests: the ferrywise binary over temporary drives, Debian's
// Chromium through playwright-core, pages with recorded message boxes, canned backend answers
// with the arguments the page sent, events pushed on demand, and screenshots for a human.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const binary = process.env.FERRYWISE_BIN || path.join(repoRoot, 'build', 'release', 'ferrywise');
export const skipReason = fs.existsSync(binary)
  ? false
  : `ferrywise binary not found at ${binary} (build it first or point FERRYWISE_BIN at it)`;
const chromiumPath = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => fs.existsSync(p))
  ?? '/usr/bin/chromium';

// FERRYWISE_PAGE_FILE=frontend/dist/index.html serves that file in place of the page embedded in
// the binary, so the page can be tried without a rebuild; the real answer's headers (the session
// cookie) are kept.
// Chromium then treats the page as coming from outside this machine, so its requests to other
// loopback ports are refused; tests of those skip themselves (pageFileServed).
const pageFile = process.env.FERRYWISE_PAGE_FILE ? path.resolve(process.env.FERRYWISE_PAGE_FILE) : '';
export const pageFileServed = pageFile !== '';

export const screenshotDir = path.join(repoRoot, 'build', 'page-screenshots');

// ---------------------------------------------------------------------------------------------
// The binary.
// ---------------------------------------------------------------------------------------------

// Starts ferrywise headless with `drives` ({C: hostFolder, ...}) mapped and `home` as USERPROFILE.
export async function startFerrywise({ drives, home, env = {} }) {
  const driveMap = Object.entries(drives).map(([letter, folder]) => `${letter}=${folder}`).join(';');
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      FERRYWISE_NO_WINDOW: '1',
      FERRYWISE_DRIVES: driveMap,
      USERPROFILE: home,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const line = await new Promise((resolve, reject) => {
    const fail = (message) => {
      clearTimeout(timer);
      reject(new Error(`${message}\nstdout: ${stdout}\nstderr: ${stderr}`));
    };
    const timer = setTimeout(() => fail('ferrywise printed no URL line within 20 s'), 20000);
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^Ferrywise UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+))\r?\n/m.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.once('error', (err) => fail(`ferrywise could not start: ${err.message}`));
    child.once('exit', (code, signal) => fail(`ferrywise exited early (code ${code}, signal ${signal})`));
  });
  return { child, url: line[1], port: Number(line[2]), token: line[3], stderr: () => stderr };
}

export async function stopFerrywise(server, timeoutMs = 10000) {
  const { child } = server;
  if (child.exitCode !== null || child.signalCode !== null) return { code: child.exitCode, signal: child.signalCode };
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.kill('SIGTERM');
  let timer;
  const timedOut = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
  const result = await Promise.race([exited, timedOut]);
  clearTimeout(timer);
  if (result === null) {
    child.kill('SIGKILL');
    await exited;
  }
  return result;
}

// The TCP ports a process listens on, from /proc (the shell's own and the loopback endpoint's).
export function listeningPorts(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const ports = [];
  for (const table of ['tcp', 'tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[3] === '0A' && inodes.has(f[9])) ports.push(parseInt(f[1].split(':')[1], 16));
    }
  }
  return ports;
}

// A raw request from node: no cookie, and headers exactly as given (Host included).
export function rawRequest(port, { method = 'GET', path: urlPath, headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers }, (res) => {
      if ((res.headers['content-type'] || '').startsWith('text/event-stream')) {
        res.destroy();
        resolve({ status: res.statusCode, headers: res.headers, body: '' });
        return;
      }
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.setTimeout(10000, () => req.destroy(new Error(`no answer to ${method} ${urlPath}`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Retries an assertion until it holds or the time is up.
export async function eventually(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > deadline) throw err;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The browser and pages.
// ---------------------------------------------------------------------------------------------

export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-chromium-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1024, height: 768 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  for (const p of context.pages()) await p.close();
  return {
    context,
    profileDir,
    async close() {
      await context.close();
      fs.rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

async function servePageFile(page) {
  if (!pageFile) return;
  await page.route((url) => url.pathname === '/', async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, body: fs.readFileSync(pageFile, 'utf8') });
  });
}

// Opens the page, runs `body(page, ctx)`, and fails on any uncaught script error of the page.
//
// events: undefined waits for the backend's event stream; an array replaces the stream by those
//   events; "push" holds the stream back until the test hands events to ctx.events.push().
// ctx.dialogs lists the texts of the message boxes the page showed (each one accepted).
export async function withPage(context, url, body, { events } = {}) {
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', (err) => errors.push(err));
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  const ctx = { dialogs, events: null };
  try {
    await servePageFile(page);
    if (Array.isArray(events)) {
      // retry keeps the page from reconnecting to the real stream
      const stream = 'retry: 3600000\n\n'
        + events.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join('');
      await page.route('**/events', (route) => route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' },
        body: stream,
      }));
    } else if (events === 'push') {
      ctx.events = await pushedEvents(page);
    }
    await page.goto(url);
    if (events === undefined) await page.waitForSelector('body[data-events="open"]', { state: 'attached' });
    await body(page, ctx);
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    await page.close();
  }
}

// An event stream that delivers each batch given to push() when the test asks for it: every
// connection of the page waits for the next batch and ends after it, and the page reconnects at once.
async function pushedEvents(page) {
  const batches = [];
  const waiting = [];
  await page.route('**/events', async (route) => {
    const batch = batches.length > 0 ? batches.shift() : await new Promise((resolve) => waiting.push(resolve));
    const stream = 'retry: 20\n\n'
      + batch.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join('');
    await route.fulfill({
      status: 200,
      headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' },
      body: stream,
    }).catch(() => {});
  });
  return {
    push(...events) {
      if (waiting.length > 0) waiting.shift()(events);
      else batches.push(events);
    },
  };
}

// Canned answers for backend operations. `answers` maps an operation to a value, to a function of
// the arguments returning one, or to Fail(message); a function may return a promise to hold the
// answer back. Every call is recorded as {op, args}; operations not named reach the real backend.
export class Fail {
  constructor(message) { this.message = message; }
}

export async function cannedBackend(page, answers) {
  const calls = [];
  await page.route('**/rpc/*', async (route) => {
    const op = decodeURIComponent(new URL(route.request().url()).pathname.slice('/rpc/'.length));
    if (!Object.hasOwn(answers, op)) {
      await route.continue();
      return;
    }
    const args = JSON.parse(route.request().postData() || '[]');
    calls.push({ op, args });
    let answer = answers[op];
    if (typeof answer === 'function') answer = await answer(...args);
    const body = answer instanceof Fail ? { error: answer.message } : { result: answer === undefined ? null : answer };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) }).catch(() => {});
  });
  return {
    calls,
    of: (op) => calls.filter((c) => c.op === op).map((c) => c.args),
  };
}

// A promise with its resolve function, to hold back an answer.
export function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

// The texts of the log lines without their time prefix.
export async function logLines(page) {
  const lines = await page.locator('#logs .log-line').allTextContents();
  return lines.map((l) => l.replace(/^\[[^\]]*\] /, ''));
}

export async function lastLog(page) {
  const lines = await logLines(page);
  return lines[lines.length - 1];
}

// Waits until some log line (without its time) satisfies `match` (a string: equal; a RegExp: matches).
export async function waitForLog(page, match, timeoutMs = 10000) {
  const test = (line) => (typeof match === 'string' ? line === match : match.test(line));
  await eventually(async () => {
    const lines = await logLines(page);
    assert.ok(lines.some(test), `no log line ${match}; log:\n${lines.join('\n')}`);
  }, timeoutMs);
}
