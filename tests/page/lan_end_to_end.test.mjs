// A LAN move between two real backends on this machine, each driven through its own page: the sender
// serves an old installation's profile, the receiver finds it, connects with the PIN, sees the sender's
// tree and receives the rows it ticks, straight into its profile or into a .winbak that it then restores.
// Both backends stay on loopback: the server listens on 127.0.0.1 and the search goes to 127.255.255.255.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  skipReason, startFerrywise, stopFerrywise, launchBrowser, withPage, logLines, waitForLog, screenshot,
} from './helpers.mjs';

const LOOPBACK = { FERRYWISE_LAN_LISTEN: '127.0.0.1', FERRYWISE_LAN_BROADCAST: '127.255.255.255', TEMP: 'C:\\Temp' };

function makeFixture() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-lan-e2e-'));
  const file = (p, text) => {
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
  };
  const senderC = path.join(root, 'sender-c');
  const senderE = path.join(root, 'sender-e');
  const receiverC = path.join(root, 'receiver-c');
  fs.mkdirSync(path.join(senderC, 'Users', 'ivan'), { recursive: true });
  fs.mkdirSync(path.join(senderC, 'Temp'), { recursive: true });
  const profile = path.join(senderE, 'Windows.old', 'Users', 'olduser');
  file(path.join(profile, 'Desktop', 'd.txt'), 'desktop');
  file(path.join(profile, 'Documents', 'a.txt'), 'alpha');
  file(path.join(profile, 'Documents', 'sub', 'b.txt'), 'beta');
  fs.mkdirSync(path.join(receiverC, 'Users', 'bob', 'Desktop'), { recursive: true });
  fs.mkdirSync(path.join(receiverC, 'Temp'), { recursive: true });
  return { root, senderC, senderE, receiverC, home: path.join(receiverC, 'Users', 'bob') };
}

const row = (page, name) => page.locator(`#itemsTree .tree-row:has(> .tree-name:text-is(${JSON.stringify(name)}))`).first();
const box = (r) => r.locator('.item-chk');

describe('a LAN move between two real backends', { skip: skipReason }, () => {
  let fixture;
  let sender;
  let receiver;
  let browser;

  before(async () => {
    fixture = makeFixture();
    sender = await startFerrywise({
      drives: { C: fixture.senderC, E: fixture.senderE }, home: 'C:\\Users\\ivan', env: LOOPBACK,
    });
    receiver = await startFerrywise({ drives: { C: fixture.receiverC }, home: 'C:\\Users\\bob', env: LOOPBACK });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (receiver) await stopFerrywise(receiver);
    if (sender) await stopFerrywise(sender);
    if (fixture) fs.rmSync(fixture.root, { recursive: true, force: true });
  });

  // The sending page: start the server, scan the old installation, keep Documents ticked. Runs `body`
  // with the PIN while the sending page stays open.
  async function asSender(body) {
    await withPage(browser.context, sender.url, async (page) => {
      await page.click('#tab-lan');
      await page.selectOption('#lanSourceMode', 'old');
      await page.fill('#lanSourcePath', 'E:\\Windows.old');
      await page.click('#btnLanServer');
      await page.waitForFunction(() => /^\d{6}$/.test(document.querySelector('#lanPinDisplay').textContent));
      const pin = await page.locator('#lanPinDisplay').textContent();
      await page.click('#btnScan');
      await page.waitForSelector('#prof_node_0', { timeout: 30000 });
      await box(row(page, 'Desktop')).uncheck();
      await waitForLog(page, '[LAN-SERVER] Успешно зафиксировано элементов для раздачи клиенту: 1');
      await screenshot(page, 'lan-sender-ready');
      await body(pin);
    });
  }

  // The receiving page: find the server, connect with the PIN and tick Documents in the sender's tree.
  async function connectAndTick(page, pin) {
    await page.click('#tab-lan');
    await page.click('#lanRoleClient');
    await page.click('#btnDiscoverLan');
    const found = page.locator('#lanServerList .server-item[data-ip="127.0.0.1"] button');
    await found.waitFor({ timeout: 10000 });
    await found.click();
    assert.equal(await page.inputValue('#lanTargetIP'), '127.0.0.1');
    await page.fill('#lanInputPIN', pin);
    await page.click('#btnLanConnect');
    await page.waitForSelector('#prof_node_0', { timeout: 30000 });
    assert.equal(await page.locator('.profile-title').textContent(), 'Профиль ПК-Отправителя: olduser');
    await page.click('#btnDeselectAll');
    await box(row(page, 'Documents')).check();
  }

  test('the receiver takes the ticked rows straight into its profile', async () => {
    await asSender(async (pin) => {
      await withPage(browser.context, receiver.url, async (page) => {
        await connectAndTick(page, pin);
        await screenshot(page, 'lan-receiver-ticked');
        await page.click('#btnStart');
        await waitForLog(page, /^Перенос по локальной сети успешно завершен!$|^Ошибка LAN переноса: /, 60000);
        const lines = await logLines(page);
        assert.ok(lines.includes('Перенос по локальной сети успешно завершен!'), lines.join('\n'));
        assert.ok(lines.includes('[LAN] Прямой перенос по локальной сети успешно завершен!'), lines.join('\n'));
      });
    });
    assert.equal(fs.readFileSync(path.join(fixture.home, 'Documents', 'a.txt'), 'utf8'), 'alpha');
    assert.equal(fs.readFileSync(path.join(fixture.home, 'Documents', 'sub', 'b.txt'), 'utf8'), 'beta');
    assert.equal(fs.existsSync(path.join(fixture.home, 'Desktop', 'd.txt')), false, 'the sender did not serve it');
  });

  test('the receiver packs the rows into a .winbak, which restores like a local one', async () => {
    fs.rmSync(path.join(fixture.home, 'Documents'), { recursive: true, force: true });
    await asSender(async (pin) => {
      await withPage(browser.context, receiver.url, async (page) => {
        await connectAndTick(page, pin);
        await page.selectOption('#targetMode', 'backup');
        await page.fill('#backupOutputPath', 'C:\\Users\\bob\\lan.winbak');
        await page.click('#btnStart');
        await waitForLog(page, /^Перенос по локальной сети успешно завершен!$|^Ошибка LAN переноса: /, 60000);
        const lines = await logLines(page);
        assert.ok(lines.includes('[LAN] Сетевой перенос в .winbak файл успешно завершен!'), lines.join('\n'));
      });
    });
    assert.ok(fs.existsSync(path.join(fixture.home, 'lan.winbak')));
    assert.equal(fs.existsSync(path.join(fixture.home, 'Documents')), false, 'nothing was unpacked yet');

    await withPage(browser.context, receiver.url, async (page) => {
      await page.click('#tab-winbak');
      await page.fill('#winbakPath', 'C:\\Users\\bob\\lan.winbak');
      await page.click('#btnReadWinbak');
      await waitForLog(page, 'Архив прочитан: olduser, 1 элементов.');
      await page.click('#btnStart');
      await waitForLog(page, /^Восстановление завершено!$|^Ошибка: /, 60000);
      assert.ok((await logLines(page)).includes('Восстановление завершено!'), (await logLines(page)).join('\n'));
    });
    assert.equal(fs.readFileSync(path.join(fixture.home, 'Documents', 'a.txt'), 'utf8'), 'alpha');
    assert.equal(fs.readFileSync(path.join(fixture.home, 'Documents', 'sub', 'b.txt'), 'utf8'), 'beta');
  });
});
