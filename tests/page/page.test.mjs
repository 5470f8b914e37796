// Browser tests of the page served by the ferrywise binary: start-up, the bridge to the
// backend, events, and the page's own file dialog driven by the backend's dialog operations.
//
// The binary runs headless (FERRYWISE_NO_WINDOW=1) over two temporary folders mapped as drives
// C: and E:; Chromium is Debian's, driven by playwright-core.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  skipReason, startFerrywise as startBinary, stopFerrywise, rawRequest, eventually, launchBrowser, withPage,
  screenshot,
} from './helpers.mjs';

const HOME = 'C:\\Users\\tester';
const CUSTOM_DIR = 'Отчёты & <i>курсив';   // markup characters in a folder name
const OLD_DIR = 'Windows.old&<b>1';          // found by auto-detection, logged by the backend and the page

// ---------------------------------------------------------------------------------------------
// Fixture: drive C: with a user profile and an old installation, drive E: with data and archives.
// ---------------------------------------------------------------------------------------------

function makeFixture() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-page-'));
  const driveC = path.join(root, 'c');
  const driveE = path.join(root, 'e');
  const file = (p, bytes) => {
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, Buffer.alloc(bytes, 0x61));
  };
  const profile = path.join(driveC, 'Users', 'tester');
  file(path.join(profile, 'Documents', 'notes.txt'), 10);
  file(path.join(profile, CUSTOM_DIR, 'r.txt'), 3);
  file(path.join(profile, 'profile.txt'), 4);
  fs.mkdirSync(path.join(driveC, OLD_DIR), { recursive: true });

  file(path.join(driveE, 'Data', 'a.txt'), 5);
  file(path.join(driveE, 'Data', 'b.bin'), 3000);
  file(path.join(driveE, 'Data', 'sub', 'c.txt'), 1234);
  file(path.join(driveE, 'Archives', 'backup1.winbak'), 2048);
  file(path.join(driveE, 'Archives', 'OLD.WINBAK'), 100);
  file(path.join(driveE, 'Archives', 'readme.txt'), 7);
  file(path.join(driveE, 'Archives', 'Nested', 'inner.winbak'), 1);
  return { root, driveC, driveE, dataSize: 5 + 3000 + 1234 };
}

function startFerrywise(fixture) {
  return startBinary({ drives: { C: fixture.driveC, E: fixture.driveE }, home: HOME });
}

function dialogOf(page) {
  const list = page.locator('#shell-dialog-list');
  return {
    root: page.locator('#shell-dialog'),
    title: page.locator('#shell-dialog-title'),
    path: page.locator('#shell-dialog-path'),
    up: page.locator('#shell-dialog-up'),
    error: page.locator('#shell-dialog-error'),
    filename: page.locator('#shell-dialog-filename'),
    filter: page.locator('#shell-dialog-filter'),
    ok: page.locator('#shell-dialog-ok'),
    cancel: page.locator('#shell-dialog-cancel'),
    entry: (name) => list.locator('.fd-entry').filter({ has: page.getByText(name, { exact: true }) }),
    names: () => list.locator('.fd-entry .fd-name').allTextContents(),
    // Waits until the dialog is open and shows `folder` ("" for the drive list), listing done.
    async at(folder) {
      await page.waitForFunction((expected) => {
        const root = document.getElementById('shell-dialog');
        const listEl = document.getElementById('shell-dialog-list');
        return !root.hidden && document.getElementById('shell-dialog-path').value === expected
          && !listEl.hasAttribute('aria-busy') && listEl.children.length > 0;
      }, folder, { timeout: 10000 });
    },
    async closed() {
      await page.waitForSelector('#shell-dialog', { state: 'hidden', timeout: 10000 });
    },
  };
}

// Starts a backend call from the page without waiting for it; await the result later.
function callFromPage(page, operation, ...args) {
  return page.evaluate(([op, a]) => window.ferrywise.call(op, ...a), [operation, args]);
}

// ---------------------------------------------------------------------------------------------

describe('ferrywise page', { skip: skipReason }, () => {
  let fixture;
  let server;
  let browser;

  before(async () => {
    fixture = makeFixture();
    server = await startFerrywise(fixture);
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) {
      await browser.close();
    }
    if (server) await stopFerrywise(server);
    if (fixture) fs.rmSync(fixture.root, { recursive: true, force: true });
  });

  describe('start-up', () => {
    test('title, logo, the first log line and mode "old" active', async () => {
      await withPage(browser.context, server.url, async (page) => {
        assert.equal(await page.title(), 'Ferrywise');
        const logo = page.locator('img[alt="Ferrywise Logo"]');
        await page.waitForFunction(() => document.querySelector('img[alt="Ferrywise Logo"]').complete);
        assert.equal(await logo.evaluate((img) => img.naturalWidth), 128, 'logo.png is served');

        const first = (await page.locator('#logs .log-line').first().textContent());
        assert.match(first, /^\[\d{2}:\d{2}:\d{2}\] \[Система\] Ferrywise инициализирован и готов к работе\.$/);

        assert.equal(await page.locator('#workspace-title').textContent(), 'Windows.old / Диск');
        assert.equal(await page.locator('#itemsTree').innerText(), 'Выберите источник и нажмите «Сканировать».');
        assert.ok(await page.locator('#tab-old').evaluate((b) => b.classList.contains('active')));
        assert.equal(await page.locator('#source-section').isVisible(), true);
        assert.equal(await page.locator('#lan-section').isVisible(), false);
        assert.equal(await page.locator('#winbak-section').isVisible(), false);
        assert.equal(await page.locator('#targetPath').inputValue(), 'C:\\Windows.old');
        assert.equal(await page.locator('#btnScan').textContent(), 'СКАНИРОВАТЬ');
        await screenshot(page, 'start');
      });
    });

    test('the drive list holds exactly the mapped drives after the placeholder, and choosing one fills the path', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const options = page.locator('#driveSelect option');
        await eventually(async () => assert.equal(await options.count(), 3));
        const all = await options.evaluateAll((os) => os.map((o) => ({ text: o.textContent, value: o.value })));
        assert.match(all[0].text, /^Диск/);
        assert.equal(all[0].value, '');
        assert.deepEqual(all.slice(1), [{ text: 'C:\\', value: 'C:\\' }, { text: 'E:\\', value: 'E:\\' }]);

        await page.selectOption('#driveSelect', 'E:\\');
        assert.equal(await page.locator('#targetPath').inputValue(), 'E:\\');
        await page.selectOption('#driveSelect', '');
        assert.equal(await page.locator('#targetPath').inputValue(), 'E:\\', 'the placeholder leaves the path alone');
      });
    });

    test('auto-detection fills the path; the backend logs what it found, the page what it took, as text', async () => {
      await withPage(browser.context, server.url, async (page) => {
        await page.click('#btnAutoDetect');
        const expected = `C:\\${OLD_DIR}`;
        await eventually(async () => assert.equal(await page.locator('#targetPath').inputValue(), expected));
        const lines = page.locator('#logs .log-line');
        const texts = async () => (await lines.allTextContents()).map((line) => line.replace(/^\[[^\]]*\] /, ''));
        await eventually(async () => assert.ok((await texts()).includes(`Найдена старая установка Windows: ${expected}`)));
        await eventually(async () => assert.ok((await texts()).includes(`Выбран источник: ${expected}`)));
        assert.equal(await page.locator('#logs b').count(), 0, 'no markup from the folder name');
      });
    });

    test('mode buttons switch title and sections and log the switch', async () => {
      await withPage(browser.context, server.url, async (page) => {
        await page.click('#tab-winbak');
        assert.equal(await page.locator('#workspace-title').textContent(), 'Архив .winbak');
        assert.equal(await page.locator('#winbak-section').isVisible(), true);
        assert.equal(await page.locator('#itemsTree').isVisible(), false);
        assert.equal(await page.locator('#scan-section').isVisible(), false);
        assert.equal(await page.locator('#source-section').isVisible(), false);
        assert.ok(await page.locator('#tab-winbak').evaluate((b) => b.classList.contains('active')));
        assert.ok(!(await page.locator('#tab-old').evaluate((b) => b.classList.contains('active'))));
        assert.match(await page.locator('#logs .log-line').last().textContent(),
          /\] Переключен режим на: Архив \.winbak\.$/);

        await page.click('#tab-lan');
        assert.equal(await page.locator('#lan-section').isVisible(), true);
        assert.equal(await page.locator('#scan-section').isVisible(), true, 'server role keeps the scan button');
        await page.click('#lanRoleClient');
        assert.equal(await page.locator('#scan-section').isVisible(), false, 'client role hides the scan button');
        assert.equal(await page.locator('#itemsTree').innerText(), 'Подключитесь к серверу для просмотра файлов.');

        await page.click('#tab-live');
        assert.equal(await page.locator('#workspace-title').textContent(), 'Бэкап текущей ОС');
        assert.equal(await page.locator('#scan-section').isVisible(), true);
        assert.equal(await page.locator('#lan-section').isVisible(), false);
        assert.equal(await page.locator('#itemsTree').innerText(), 'Выберите источник и нажмите «Сканировать».');
      });
    });
  });

  describe('bridge', () => {
    // Settles a call in the page into a plain record.
    const settle = (page, op, ...args) => page.evaluate(([o, a]) => window.ferrywise.call(o, ...a).then(
      (value) => ({ resolved: true, value }),
      (err) => ({ resolved: false, isError: err instanceof Error, message: err.message })), [op, args]);

    test('call reaches the backend: results come back, unknown and malformed calls fail', async () => {
      await withPage(browser.context, server.url, async (page) => {
        assert.equal(await callFromPage(page, 'GetCurrentUserPath'), HOME);
        assert.deepEqual(await callFromPage(page, 'GetAvailableDrives'), ['C:\\', 'E:\\']);

        const unknown = await settle(page, 'NoSuchOperation');
        assert.equal(unknown.resolved, false, 'an unknown operation fails');
        assert.equal(unknown.isError, true);
        assert.ok(unknown.message.length > 0);

        const malformed = await settle(page, 'GetCurrentUserPath', 'unexpected');
        assert.equal(malformed.resolved, false, 'a call with a surplus argument fails');
        assert.equal(malformed.isError, true);
        assert.doesNotMatch(malformed.message, /^HTTP \d+/, 'an operation error arrives as 200 {"error"}');
      });
    });

    test('call posts its arguments as a JSON array with the token and unwraps the answer', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const seen = [];
        const replies = {
          ProbeResult: [200, '{"result":0}'],
          ProbeNull: [200, '{"result":null}'],
          ProbeError: [200, '{"error":"сбой <x> & y"}'],
          ProbeRefused: [403, 'forbidden'],
          ProbeGarbage: [200, 'not json'],
        };
        await page.route('**/rpc/Probe*', async (route) => {
          const request = route.request();
          const op = new URL(request.url()).pathname.slice('/rpc/'.length);
          seen.push({ op, method: request.method(), body: request.postData(), headers: await request.allHeaders() });
          const [status, body] = replies[op];
          await route.fulfill({ status, contentType: 'application/json', body });
        });

        assert.deepEqual(await settle(page, 'ProbeResult', 'a\\b', 2, ['x'], { k: true }, null),
          { resolved: true, value: 0 }, 'a falsy result is still the result');
        assert.equal(seen[0].method, 'POST');
        assert.deepEqual(JSON.parse(seen[0].body), ['a\\b', 2, ['x'], { k: true }, null]);
        assert.match(seen[0].headers['content-type'], /^application\/json/);
        assert.equal(seen[0].headers['x-ferrywise-token'], server.token);

        assert.deepEqual(await settle(page, 'ProbeNull'), { resolved: true, value: null });
        assert.deepEqual(JSON.parse(seen[1].body), [], 'no arguments is an empty array');
        assert.deepEqual(await settle(page, 'ProbeError'),
          { resolved: false, isError: true, message: 'сбой <x> & y' });
        const refused = await settle(page, 'ProbeRefused');
        assert.equal(refused.resolved, false);
        assert.match(refused.message, /403/);
        assert.equal((await settle(page, 'ProbeGarbage')).resolved, false);
      });
    });

    test('the session cookie alone authorises the page', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const status = await page.evaluate(async () => (await fetch('/rpc/GetAvailableDrives', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '[]',
        })).status);
        assert.equal(status, 200);
      });
    });

    test('requests without the token, with a foreign Host or a foreign Origin get 403', async () => {
      const json = { 'Content-Type': 'application/json' };
      const host = { Host: `127.0.0.1:${server.port}` };
      const rpc = (headers) => rawRequest(server.port, {
        method: 'POST', path: '/rpc/GetAvailableDrives', headers: { ...host, ...json, ...headers }, body: '[]',
      });

      assert.equal((await rpc({})).status, 403, 'no token');
      assert.equal((await rpc({ 'X-Ferrywise-Token': 'not-the-token' })).status, 403, 'wrong token');
      const good = await rpc({ 'X-Ferrywise-Token': server.token });
      assert.equal(good.status, 200, 'the right token');
      assert.deepEqual(JSON.parse(good.body), { result: ['C:\\', 'E:\\'] });
      assert.equal((await rpc({ 'X-Ferrywise-Token': server.token, Host: `localhost:${server.port}` })).status, 200,
        'localhost:<port> is a valid Host');

      assert.equal((await rpc({ 'X-Ferrywise-Token': server.token, Host: `evil.example:${server.port}` })).status, 403,
        'foreign Host');
      assert.equal((await rpc({ 'X-Ferrywise-Token': server.token, Origin: 'http://evil.example' })).status, 403,
        'foreign Origin');

      const events = await rawRequest(server.port, { path: '/events', headers: host });
      assert.equal(events.status, 403, 'event stream without token');
      const list = await rawRequest(server.port, {
        method: 'POST', path: '/shell/list', headers: { ...host, ...json }, body: '{"path":""}',
      });
      assert.equal(list.status, 403, 'folder listing without token');
      const answer = await rawRequest(server.port, {
        method: 'POST', path: '/shell/dialog/1', headers: { ...host, ...json }, body: '{"path":"C:\\\\"}',
      });
      assert.equal(answer.status, 403, 'dialog answer without token');
    });
  });

  describe('events', () => {
    test('"log" appends the fragment as markup with its escaped values shown literally', async () => {
      const fragment = 'Готово: C:\\a&amp;b &lt;b&gt;x&lt;/b&gt;<br/><b>жирный</b>';
      await withPage(browser.context, server.url, async (page) => {
        const line = page.locator('#logs .log-line').nth(1);
        await line.waitFor();
        assert.match(await line.textContent(), /^\[\d{2}:\d{2}:\d{2}\] Готово: C:\\a&b <b>x<\/b>жирный$/);
        assert.equal(await line.locator('b').count(), 1, 'only the fragment\'s own <b>');
        assert.equal(await line.locator('b').textContent(), 'жирный');
        assert.equal(await line.locator('br').count(), 1);
      }, { events: [['log', fragment]] });
    });

    test('"progress" sets the progress line as text and a payload without file empties it', async () => {
      await withPage(browser.context, server.url, async (page) => {
        await eventually(async () => assert.equal(
          await page.locator('#operationProgress').textContent(), 'Сбор файлов: <i>Documents</i>'));
        assert.equal(await page.locator('#operationProgress i').count(), 0);
      }, { events: [['progress', { file: 'Сбор файлов: <i>Documents</i>', copied: 0 }]] });

      await withPage(browser.context, server.url, async (page) => {
        // events are applied in order: once the marker shows, both progress events were handled
        await page.waitForFunction(() => document.getElementById('statusText').textContent === 'конец');
        assert.equal(await page.locator('#operationProgress').textContent(), '');
      }, {
        events: [
          ['progress', { file: 'Копирование a.txt', copied: 100 }],
          ['progress', { copied: 200 }],
          ['scan-progress', 'конец'],
        ],
      });
    });

    test('"scan-progress" shows the status bar and disables the scan button', async () => {
      await withPage(browser.context, server.url, async (page) => {
        await page.waitForSelector('#statusBar', { state: 'visible' });
        assert.equal(await page.locator('#statusText').textContent(), 'Сканирование профиля <tester>...');
        assert.equal(await page.locator('#btnScan').isDisabled(), true);
      }, { events: [['scan-progress', 'Сканирование профиля <tester>...']] });
    });

    test('"lan-client-status" shows the waiting text only for "scanning" and only in the receiving view', async () => {
      await withPage(browser.context, server.url, async (page, { events }) => {
        await page.click('#tab-lan');
        await page.click('#lanRoleClient');
        events.push(['lan-client-status', 'idle'], ['scan-progress', 'маркер']);
        await page.waitForFunction(() => document.getElementById('statusText').textContent === 'маркер');
        assert.equal(await page.locator('#itemsTree').innerText(), 'Подключитесь к серверу для просмотра файлов.');

        events.push(['lan-client-status', 'scanning']);
        await eventually(async () => assert.equal(await page.locator('#itemsTree').innerText(),
          'Сервер подготавливает манифест... Ожидаю результатов автоматически...'));

        // elsewhere a late status has no tree of its own to replace
        await page.click('#tab-old');
        events.push(['lan-client-status', 'scanning'], ['scan-progress', 'маркер 2']);
        await page.waitForFunction(() => document.getElementById('statusText').textContent === 'маркер 2');
        assert.equal(await page.locator('#itemsTree').innerText(), 'Выберите источник и нажмите «Сканировать».');
      }, { events: 'push' });
    });
  });

  describe('file dialog', () => {
    test('folder dialog: starts in the home folder, walks up to the drives and into E:, returns the folder', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        const result = callFromPage(page, 'BrowseFolderDialog');
        await d.at(HOME);
        assert.equal(await d.title.textContent(), 'Выберите папку для восстановления');
        assert.equal(await d.ok.textContent(), 'Выбрать');
        assert.equal(await d.filename.isVisible(), false);
        assert.equal(await d.filter.isVisible(), false);
        const names = await d.names();
        assert.ok(names.includes('Documents'));
        assert.ok(names.includes(CUSTOM_DIR), 'a name with markup characters is shown as text');
        assert.ok(!names.includes('profile.txt'), 'a folder dialog lists no files');
        assert.equal(await page.locator('#shell-dialog-list i').count(), 0);

        await d.up.click();
        await d.at('C:\\Users');
        await d.up.click();
        await d.at('C:\\');
        await d.up.click();
        await d.at('');
        assert.deepEqual(await d.names(), ['C:\\', 'E:\\']);
        assert.equal(await d.up.isDisabled(), true);
        assert.equal(await d.ok.isDisabled(), true, 'nothing to choose in the drive list');

        await d.entry('E:\\').dblclick();
        await d.at('E:\\');
        assert.deepEqual(await d.names(), ['Archives', 'Data']);
        await d.entry('Data').dblclick();
        await d.at('E:\\Data');
        assert.deepEqual(await d.names(), ['sub']);
        await d.ok.click();
        await d.closed();
        assert.equal(await result, 'E:\\Data');
      });
    });

    test('folder dialog: a selected subfolder is chosen over the current folder', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        const result = callFromPage(page, 'BrowseFolderDialog');
        await d.at(HOME);
        await d.entry('Documents').click();
        await d.ok.click();
        assert.equal(await result, `${HOME}\\Documents`);
      });
    });

    test('cancel and Escape answer an empty path, and the next dialog starts afresh', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        let result = callFromPage(page, 'BrowseFolderDialog');
        await d.at(HOME);
        await d.up.click();
        await d.at('C:\\Users');
        await d.cancel.click();
        await d.closed();
        assert.equal(await result, '');

        result = callFromPage(page, 'BrowseFolderDialog');
        await d.at(HOME);
        await page.keyboard.press('Escape');
        await d.closed();
        assert.equal(await result, '');
      });
    });

    test('dialogs asked for at the same time are shown one after the other', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        await page.evaluate(() => {
          window.dialogResults = [];
          for (let i = 0; i < 2; i++) {
            window.ferrywise.call('BrowseFolderDialog').then((r) => window.dialogResults.push(r));
          }
        });
        await d.at(HOME);
        await d.cancel.click();
        await page.waitForFunction(() => window.dialogResults.length === 1);
        await d.at(HOME);
        await d.entry('Documents').click();
        await d.ok.click();
        await page.waitForFunction(() => window.dialogResults.length === 2);
        assert.deepEqual(await page.evaluate(() => window.dialogResults), ['', `${HOME}\\Documents`]);
        await d.closed();
      });
    });

    test('a typed path is listed, and a folder that cannot be listed shows the error and stays put', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        const result = callFromPage(page, 'BrowseFolderDialog');
        await d.at(HOME);
        await d.path.fill('E:\\Archives');
        await d.path.press('Enter');
        await d.at('E:\\Archives');
        assert.deepEqual(await d.names(), ['Nested']);

        await d.path.fill('E:\\NoSuchFolder');
        await d.path.press('Enter');
        await eventually(async () => assert.notEqual((await d.error.textContent()).trim(), ''));
        await d.at('E:\\Archives');
        assert.deepEqual(await d.names(), ['Nested']);

        await d.ok.click();
        assert.equal(await result, 'E:\\Archives');
      });
    });

    test('BrowseCustomFolder returns the tree of the chosen folder, and null when cancelled', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        let result = callFromPage(page, 'BrowseCustomFolder');
        await d.at(HOME);
        assert.equal(await d.title.textContent(), 'Выберите папку для добавления в бэкап');
        await d.path.fill('E:\\Data');
        await d.path.press('Enter');
        await d.at('E:\\Data');
        await d.ok.click();
        const item = await result;
        assert.equal(item.relPath, 'AbsPath:E:\\Data');
        assert.equal(item.size, fixture.dataSize);
        assert.equal(item.name, 'Пользовательская папка: E:\\Data');

        result = callFromPage(page, 'BrowseCustomFolder');
        await d.at(HOME);
        await d.cancel.click();
        assert.equal(await result, null);
      });
    });

    test('open-file dialog: filters apply to files, a double-clicked file fills the archive field', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        await page.click('#tab-winbak');
        await page.click('#btnBrowseWinbak');
        await d.at('');
        assert.equal(await d.title.textContent(), 'Выберите файл резервной копии');
        assert.equal(await d.ok.textContent(), 'Открыть');
        assert.deepEqual(await d.filter.locator('option').allTextContents(),
          ['Файлы резервных копий (*.winbak)', 'Все файлы (*.*)']);
        assert.equal(await d.ok.isDisabled(), true);

        await d.entry('E:\\').dblclick();
        await d.at('E:\\');
        await d.entry('Archives').dblclick();
        await d.at('E:\\Archives');
        assert.deepEqual(await d.names(), ['Nested', 'backup1.winbak', 'OLD.WINBAK'],
          'folders first, then the files the filter matches, in any case');
        assert.equal(await d.entry('backup1.winbak').locator('.fd-size').textContent(), '2.0 KB');
        await screenshot(page, 'file-dialog');

        await d.filter.selectOption({ label: 'Все файлы (*.*)' });
        assert.deepEqual(await d.names(), ['Nested', 'backup1.winbak', 'OLD.WINBAK', 'readme.txt']);

        await d.entry('backup1.winbak').dblclick();
        await d.closed();
        await eventually(async () => assert.equal(
          await page.locator('#winbakPath').inputValue(), 'E:\\Archives\\backup1.winbak'));
      });
    });

    test('save-file dialog: default name, extension added, overwrite asked once, path into the output field', async () => {
      await withPage(browser.context, server.url, async (page) => {
        const d = dialogOf(page);
        await page.selectOption('#targetMode', 'backup');
        assert.equal(await page.locator('#backup-path-section').isVisible(), true);

        await page.click('#btnBrowseBackup');
        await d.at('');
        assert.equal(await d.title.textContent(), 'Сохранить резервную копию как');
        assert.equal(await d.ok.textContent(), 'Сохранить');
        assert.equal(await d.filename.inputValue(), 'Ferrywise_Backup.winbak');
        await d.ok.click();
        assert.notEqual((await d.error.textContent()).trim(), '', 'no folder chosen yet');
        assert.equal(await d.root.isVisible(), true);

        await d.entry('E:\\').dblclick();
        await d.at('E:\\');
        await d.ok.click();
        await d.closed();
        await eventually(async () => assert.equal(
          await page.locator('#backupOutputPath').inputValue(), 'E:\\Ferrywise_Backup.winbak'));

        await page.click('#btnBrowseBackup');
        await d.at('');
        await d.path.fill('E:\\Archives');
        await d.path.press('Enter');
        await d.at('E:\\Archives');
        await d.filename.fill('backup1');
        await d.filename.press('Enter');
        await eventually(async () => assert.match(await d.error.textContent(), /backup1\.winbak/));
        assert.equal(await d.root.isVisible(), true, 'an existing file is not replaced without a second press');
        await d.ok.click();
        await d.closed();
        await eventually(async () => assert.equal(
          await page.locator('#backupOutputPath').inputValue(), 'E:\\Archives\\backup1.winbak'));

        await page.click('#btnBrowseBackup');
        await d.at('');
        await d.cancel.click();
        await d.closed();
        assert.equal(await page.locator('#backupOutputPath').inputValue(), 'E:\\Archives\\backup1.winbak',
          'a cancelled dialog leaves the field alone');
      });
    });
  });
});

describe('ferrywise process', { skip: skipReason }, () => {
  test('ends on SIGTERM', async () => {
    const fixture = makeFixture();
    try {
      const server = await startFerrywise(fixture);
      const outcome = await stopFerrywise(server, 5000);
      assert.notEqual(outcome, null, 'still running 5 s after SIGTERM');
    } finally {
      fs.rmSync(fixture.root, { recursive: true, force: true });
    }
  });
});
