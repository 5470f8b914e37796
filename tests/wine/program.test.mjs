// The Windows program under Wine, from outside, as a user's machine would run it: it starts, prints its
// address, serves its page and calls, lists drives, scans an old installation, writes an encrypted archive
// that 7-Zip and Python's zipfile open, restores it byte-identical, and ends with status 0 on Ctrl+C.
// Run by scripts/test-windows with FERRYWISE_EXE, WINE (the 64-bit loader) and a temporary WINEPREFIX.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const exe = process.env.FERRYWISE_EXE;
const wine = process.env.WINE;
const skip = !exe || !wine ? 'FERRYWISE_EXE and WINE are not set (scripts/test-windows sets them)' : false;
const PASSWORD = 'пароль-123';

// Wine's drive Z: is the host's root.
const winePath = (host) => 'Z:' + host.replaceAll('/', '\\');

function startProgram() {
  const child = spawn(wine, [exe], { env: { ...process.env, FERRYWISE_NO_WINDOW: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line in 60 s; stderr: ${stderr}`)), 60000);
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^Ferrywise UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+))\r?\n/m.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], base: `http://127.0.0.1:${m[2]}`, token: m[3], stderr: () => stderr });
      }
    });
    child.on('exit', (code) => reject(new Error(`the program ended with ${code} before serving; stderr: ${stderr}`)));
  });
}

async function rpc(program, operation, ...args) {
  const response = await fetch(`${program.base}/rpc/${operation}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ferrywise-Token': program.token },
    body: JSON.stringify(args),
  });
  assert.equal(response.status, 200, `${operation}: HTTP ${response.status}`);
  const answer = await response.json();
  assert.ok(!('error' in answer), `${operation}: ${answer.error}`);
  return answer.result;
}

function makeFixture() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-wine-'));
  const docs = path.join(root, 'old', 'Users', 'olduser', 'Documents');
  const files = {
    'a.txt': Buffer.from('alpha'),
    'Отчёт за год.txt': Buffer.from('кириллица в имени и в тексте'),
    'sub/big.bin': crypto.randomBytes(3 * 1024 * 1024 + 17),
    'sub/empty.dat': Buffer.alloc(0),
  };
  for (const [name, data] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(docs, name)), { recursive: true });
    fs.writeFileSync(path.join(docs, name), data);
  }
  return { root, files };
}

describe('ferrywise.exe under Wine', { skip }, () => {
  let program;
  let fixture;

  before(async () => {
    fixture = makeFixture();
    program = await startProgram();
  });
  after(() => {
    if (program && program.child.exitCode === null) program.child.kill('SIGKILL');
    fs.rmSync(fixture.root, { recursive: true, force: true });
  });

  test('serves its page with a session cookie, and refuses calls without the token', async () => {
    const page = await fetch(program.url);
    assert.equal(page.status, 200);
    assert.match(page.headers.get('set-cookie') ?? '', /HttpOnly/i);
    assert.match(await page.text(), /<html/i);
    const refused = await fetch(`${program.base}/rpc/GetAvailableDrives`, { method: 'POST', body: '[]' });
    assert.equal(refused.status, 403);
  });

  test('lists the drives Wine has', async () => {
    const drives = await rpc(program, 'GetAvailableDrives');
    assert.ok(drives.some((d) => /^C:/i.test(d)), JSON.stringify(drives));
    assert.ok(drives.some((d) => /^Z:/i.test(d)), JSON.stringify(drives));
  });

  test('scans the old installation, packs it with a password, and restores it byte-identical', async () => {
    const old = winePath(path.join(fixture.root, 'old'));
    const scanned = await rpc(program, 'ScanOldSystem', old);
    const text = JSON.stringify(scanned);
    assert.match(text, /olduser/, text.slice(0, 400));
    assert.match(text, /Documents/);

    const archiveHost = path.join(fixture.root, 'out.winbak');
    const profile = `${old}\\Users\\olduser`;
    await rpc(program, 'StartRestoreOperation', profile, ['Documents'], 'backup', winePath(archiveHost), PASSWORD, false);
    assert.ok(fs.statSync(archiveHost).size > 0);

    // 7-Zip tests every entry with the password; Python's zipfile reads the directory.
    const seven = spawnSync('7z', ['t', `-p${PASSWORD}`, archiveHost], { encoding: 'utf8' });
    assert.equal(seven.status, 0, seven.stdout + seven.stderr);
    assert.match(seven.stdout, /Everything is Ok/);
    const listing = spawnSync('python3', ['-c', 'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', archiveHost], { encoding: 'utf8' });
    assert.equal(listing.status, 0, listing.stderr);
    for (const name of Object.keys(fixture.files)) assert.ok(listing.stdout.includes(name), `${name} not in ${listing.stdout}`);

    const info = await rpc(program, 'ReadBackupInfo', winePath(archiveHost));
    assert.equal(info.oldUser, 'olduser');

    const target = path.join(fixture.root, 'restored');
    fs.mkdirSync(target);
    await rpc(program, 'RestoreFromWinbak', winePath(archiveHost), winePath(target), PASSWORD, false);
    for (const [name, data] of Object.entries(fixture.files)) {
      const restored = fs.readFileSync(path.join(target, 'Documents', name));
      assert.ok(restored.equals(data), `${name} differs after the round trip`);
    }
  });

  test('ends with status 0 on Ctrl+C', async () => {
    const ended = new Promise((resolve) => program.child.on('exit', (code, signal) => resolve({ code, signal })));
    program.child.kill('SIGINT');
    const outcome = await Promise.race([ended, new Promise((r) => setTimeout(() => r('timeout'), 20000))]);
    assert.deepEqual(outcome, { code: 0, signal: null }, program.stderr());
  });
});
