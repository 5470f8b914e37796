// Whole moves from the page against the real backend: an old installation on drive E: is scanned,
// ticked and moved into the current profile on drive C:, packed into a .winbak and restored from
// it; and the sender's tree is fetched from the program's own loopback endpoint with the page's token.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  skipReason, startFerrywise, stopFerrywise, launchBrowser, withPage, cannedBackend, eventually,
  logLines, waitForLog, screenshot, listeningPorts, pageFileServed,
} from './helpers.mjs';

const HOME = 'C:\\Users\\tester';
// A root folder whose name carries markup: Windows names hold no "<", so the markup is an entity, which the
// page must show as it stands rather than decode.
const ROOT_DIR = "Games & Co's &lt;b&gt;x";

function makeFixture() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-e2e-'));
  const driveC = path.join(root, 'c');
  const driveE = path.join(root, 'e');
  const file = (p, text) => {
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
  };
  fs.mkdirSync(path.join(driveC, 'Users', 'tester'), { recursive: true });
  fs.mkdirSync(path.join(driveC, 'Temp'), { recursive: true });
  const old = path.join(driveE, 'Windows.old');
  const profile = path.join(old, 'Users', 'olduser');
  file(path.join(profile, 'Desktop', 'd.txt'), 'desktop');
  file(path.join(profile, 'Documents', 'a.txt'), 'alpha');
  file(path.join(profile, 'Documents', 'sub', 'b.txt'), 'beta');
  file(path.join(old, ROOT_DIR, 'g.txt'), 'game');
  return { root, driveC, driveE, home: path.join(driveC, 'Users', 'tester') };
}

function row(page, name) {
  return page.locator(`#itemsTree .tree-row:has(> .tree-name:text-is(${JSON.stringify(name)}))`).first();
}

async function scanOld(page) {
  await page.fill('#targetPath', 'E:\\Windows.old');
  await page.click('#btnScan');
  await page.waitForSelector('#prof_node_0', { timeout: 30000 });
}

describe('whole moves against the real backend', { skip: skipReason }, () => {
  let fixture;
  let server;
  let browser;

  before(async () => {
    fixture = makeFixture();
    server = await startFerrywise({
      drives: { C: fixture.driveC, E: fixture.driveE }, home: HOME, env: { TEMP: 'C:\\Temp' },
    });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await stopFerrywise(server);
    if (fixture) fs.rmSync(fixture.root, { recursive: true, force: true });
  });

  test('scan an old installation, tick, move directly: the files land in the current profile', async () => {
    await withPage(browser.context, server.url, async (page, ctx) => {
      // the report opens in the system's browser; here the call is only recorded
      const backend = await cannedBackend(page, { OpenReport: null });
      await scanOld(page);
      assert.equal(await page.locator('.profile-title').textContent(), 'Профиль: olduser');
      const top = await page.locator('#prof_node_0 > .tree-node > .tree-row > .tree-name').allTextContents();
      assert.deepEqual(top.slice(0, 2), ['Desktop', 'Documents']);
      assert.equal(top.length, 3, 'and the group of root folders');
      assert.match(top[2], /^Пользовательские папки в корне диска/);
      await page.locator('#prof_node_0 > .tree-node').nth(2).locator('.tree-toggle').click();
      assert.equal(await row(page, `${ROOT_DIR} (E:\\Windows.old\\${ROOT_DIR})`).count(), 1, 'markup shown as text');
      assert.equal(await page.locator('#itemsTree b').count(), 0, 'no element from the name');
      await box(row(page, 'Desktop')).uncheck();
      await row(page, 'Documents').locator('.tree-toggle').click();
      await box(row(page, 'sub')).uncheck();   // the folder is kept whole
      await screenshot(page, 'e2e-ticked');

      await page.click('#btnStart');
      await waitForLog(page, /^Операция успешно завершена!$|^Ошибка: /, 60000);
      assert.equal(await page.locator('#btnScan').isDisabled(), false, 'the scan has ended for good');
      const lines = await logLines(page);
      assert.ok(lines.includes('Операция успешно завершена!'), `the move failed:\n${lines.join('\n')}`);
      assert.ok(lines.includes('Старт переноса (2 элементов корневого уровня)...'));
      assert.deepEqual(ctx.dialogs, []);

      const home = fixture.home;
      assert.equal(fs.readFileSync(path.join(home, 'Documents', 'a.txt'), 'utf8'), 'alpha');
      assert.equal(fs.readFileSync(path.join(home, 'Documents', 'sub', 'b.txt'), 'utf8'), 'beta');
      assert.equal(fs.existsSync(path.join(home, 'Desktop')), false, 'an unticked row is not moved');
      assert.equal(fs.readFileSync(path.join(fixture.driveC, ROOT_DIR, 'g.txt'), 'utf8'), 'game',
        'a root folder of the old installation goes to the same place on the current system drive');

      // the backend's report line links to the report through the page's bridge
      const link = page.locator('#logs a');
      await link.waitFor();
      await link.click();
      await eventually(async () => assert.equal(backend.of('OpenReport').length, 1));
      assert.equal(backend.of('OpenReport')[0][0], 'C:\\Temp\\Ferrywise_Report.html');
      assert.ok(fs.existsSync(path.join(fixture.driveC, 'Temp', 'Ferrywise_Report.html')));
      await screenshot(page, 'e2e-direct-done');
    });
  });

  test('pack the ticked rows into a .winbak, read it and restore it into the current profile', async () => {
    await withPage(browser.context, server.url, async (page) => {
      await scanOld(page);
      await page.click('#btnDeselectAll');
      await box(row(page, 'Desktop')).check();
      await page.selectOption('#targetMode', 'backup');
      await page.fill('#backupOutputPath', ' E:\\out.winbak ');
      await page.fill('#backupPassword', ' secret ');
      await page.click('.switch');
      await page.click('#btnStart');
      await waitForLog(page, /^Операция успешно завершена!$|^Ошибка: /, 60000);
      assert.ok((await logLines(page)).includes('Операция успешно завершена!'), (await logLines(page)).join('\n'));
      assert.ok(fs.existsSync(path.join(fixture.driveE, 'out.winbak')));

      await page.click('#tab-winbak');
      await page.fill('#winbakPath', 'E:\\out.winbak');
      await page.click('#btnReadWinbak');
      await waitForLog(page, 'Архив прочитан: olduser, 1 элементов.');
      assert.equal(await page.locator('#winbakInfoCount').textContent(), '1');
      assert.deepEqual(await page.locator('#winbakEntries .entry-line').allTextContents(), [`→ ${HOME}\\Desktop`]);

      // typed without the spaces it was written with
      await page.fill('#restorePassword', 'secret');
      await page.click('#btnStart');
      await waitForLog(page, /^Восстановление завершено!$|^Ошибка: /, 60000);
      assert.ok((await logLines(page)).includes('Восстановление завершено!'), (await logLines(page)).join('\n'));
      assert.equal(fs.readFileSync(path.join(fixture.home, 'Desktop', 'd.txt'), 'utf8'), 'desktop');
      await screenshot(page, 'e2e-winbak-restored');
    });
  });

  test('the sender\'s tree is asked of the program\'s loopback endpoint with the page\'s token', {
    skip: pageFileServed && 'the page is served from a file',
  }, async () => {
    const [loopbackPort] = listeningPorts(server.child.pid).filter((p) => p !== server.port);
    assert.ok(loopbackPort > 0, 'the loopback endpoint listens');
    await withPage(browser.context, server.url, async (page) => {
      await cannedBackend(page, {
        GetLANServerStatus: 'ready',
        GetLANManifest: JSON.stringify({
          createdAt: '', fileEntries: ['Documents'], oldUser: 'anna', sourceOS: 'Windows LAN Transfer',
          targetSystemPort: loopbackPort,
        }),
      });
      await page.click('#tab-lan');
      await page.click('#lanRoleClient');
      await page.fill('#lanTargetIP', '127.0.0.1');
      await page.fill('#lanInputPIN', '123456');
      await page.click('#btnLanConnect');
      // no manifest has reached the backend, so the endpoint answers "no content": not 403, not a CORS failure
      await waitForLog(page, '[JS-TREE] Ошибка fetch: HTTP 204');
      await page.waitForSelector('#prof_node_0');
      assert.equal(await page.locator('.profile-title').textContent(), 'Профиль ПК-Отправителя: anna');
    });
  });
});

const box = (r) => r.locator('.item-chk');
