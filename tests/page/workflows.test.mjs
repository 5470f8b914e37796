// Browser tests of the page's workflows: the selection tree (rendering, lazy children, ticks,
// presets, search, notes beside items, collecting the selection) and every button's workflow.
// The binary serves the page; the backend operations a workflow needs are answered by canned
// values in the browser, and the tests check the arguments the page sent.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  skipReason, startFerrywise, stopFerrywise, launchBrowser, withPage, cannedBackend, Fail, deferred,
  eventually, logLines, lastLog, waitForLog, screenshot,
} from './helpers.mjs';

const HOME = 'C:\\Users\\tester';
const ANNA = 'D:\\Windows.old\\Users\\anna';
const BORIS = 'D:\\Windows.old\\Users\\boris';

const leaf = (name, relPath, category = 'folder', extra = {}) => ({
  id: relPath || name, name, relPath, category, size: 1, formattedSize: '1 B', isSelected: true, ...extra,
});
const group = (name, category, children) => ({
  id: name, name, relPath: '', category, size: 3, formattedSize: '3 B', isSelected: true, children,
});

// Two old profiles. Group rows hold paths one or two levels down; names carry markup characters.
const TREE = {
  rootPath: 'D:\\Windows.old\\',
  profiles: [
    {
      username: 'anna', path: ANNA, isLive: false, hasHive: true,
      items: [
        leaf('Desktop', 'Desktop', 'folder', { formattedSize: '10 B' }),
        leaf('Documents', 'Documents', 'folder', {
          formattedSize: '2.0 KB',
          children: [
            leaf('Work', 'Documents\\Work', 'folder', { children: [leaf('Old', 'Documents\\Work\\Old')] }),
            leaf('Фото & <b>лето</b>', 'Documents\\Фото & <b>лето</b>'),
          ],
        }),
        group('Google Chrome', 'browser', [
          leaf('Данные Chrome', 'AppData\\Local\\Google\\Chrome\\User Data', 'appdata'),
          leaf('Программа Chrome', 'AbsPath:C:\\Program Files\\Google\\Chrome', 'program'),
          leaf('Реестр', 'Registry:Software\\Google\\Chrome', 'registry', { size: 0, formattedSize: 'Реестр' }),
        ]),
        group('Мессенджеры', 'messenger', [
          group('Telegram', 'messenger', [leaf('tdata', 'AppData\\Roaming\\Telegram Desktop\\tdata', 'appdata')]),
          leaf('Viber', 'AppData\\Roaming\\ViberPC', 'messenger'),
        ]),
        group('Почта', 'email', [leaf('Thunderbird', 'AppData\\Roaming\\Thunderbird', 'email')]),
        group('Окружение разработчика', 'dev_env', [leaf('.gitconfig', '.gitconfig', 'appdata'), leaf('.ssh', '.ssh', 'appdata')]),
        leaf('Notepad++', 'AbsPath:C:\\Program Files\\Notepad++', 'program'),
        group('Системные настройки', 'system_settings', [
          leaf('hosts', 'AbsPath:C:\\Windows\\System32\\drivers\\etc\\hosts', 'system_settings'),
          leaf('Сетевые диски', 'Registry:Network', 'registry'),
        ]),
        leaf('Системный кэш', 'AppData\\Local\\SysCache', 'appdata'),
        group('Игры', 'game', [leaf('Saves', 'Saved Games', 'game')]),
        leaf('Odd App', 'AppData/Roaming/Odd', 'appdata'),
      ],
    },
    {
      username: 'boris & <i>co</i>', path: BORIS, isLive: false, hasHive: false,
      items: [
        leaf('Documents', 'Documents'),
        leaf('Yandex Browser', 'AppData\\Local\\Yandex', 'browser'),
        leaf('Рабочий стол', 'Рабочий стол'),
        leaf('Настройки мессенджера', 'AppData\\Roaming\\Msg', 'appdata'),
      ],
    },
  ],
};

const ANNA_TOP = ['Desktop', 'Documents', 'Google Chrome', 'Мессенджеры', 'Почта', 'Окружение разработчика',
  'Notepad++', 'Системные настройки', 'Системный кэш', 'Игры', 'Odd App'];
const BORIS_TOP = ['Documents', 'Yandex Browser', 'Рабочий стол', 'Настройки мессенджера'];

// Everything of anna's fresh tree, sorted by code units ("/" < "\", "b" < "p").
const ANNA_ALL = [
  '.gitconfig',
  '.ssh',
  'AbsPath:C:\\Program Files\\Google\\Chrome',
  'AbsPath:C:\\Program Files\\Notepad++',
  'AbsPath:C:\\Windows\\System32\\drivers\\etc\\hosts',
  'AppData/Roaming/Odd',
  'AppData\\Local\\Google\\Chrome\\User Data',
  'AppData\\Local\\SysCache',
  'AppData\\Roaming\\Telegram Desktop\\tdata',
  'AppData\\Roaming\\Thunderbird',
  'AppData\\Roaming\\ViberPC',
  'Desktop',
  'Documents',
  'Registry:Network',
  'Registry:Software\\Google\\Chrome',
  'Saved Games',
];

function makeFixture() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-flows-'));
  fs.mkdirSync(path.join(root, 'c', 'Users', 'tester'), { recursive: true });
  return { root, driveC: path.join(root, 'c') };
}

// The .tree-row of the row named `name` in profile block `profile` (or anywhere with null).
function row(page, name, profile = 0) {
  const scope = profile === null ? '#itemsTree' : `#prof_node_${profile}`;
  return page.locator(`${scope} .tree-row:has(> .tree-name:text-is(${JSON.stringify(name)}))`).first();
}
const box = (r) => r.locator('.item-chk');
const open = (r) => r.locator('.tree-toggle').click();

async function topNames(page, profile, { visibleOnly = false } = {}) {
  return page.locator(`#prof_node_${profile} > .tree-node${visibleOnly ? ':visible' : ''} > .tree-row > .tree-name`)
    .allTextContents();
}

async function tickedTopNames(page, profile) {
  return page.locator(`#prof_node_${profile} > .tree-node > .tree-row:has(> .item-chk:checked) > .tree-name`)
    .allTextContents();
}

// Presses the scan button and waits for the tree (or the tree area's message).
async function scan(page) {
  await page.click('#btnScan');
  await page.waitForSelector('#itemsTree .profile-block, #itemsTree .tree-message.error', { timeout: 10000 });
}

async function dialogCount(ctx, n) {
  await eventually(async () => assert.equal(ctx.dialogs.length, n, `message boxes: ${ctx.dialogs}`));
}

describe('page workflows with canned backend answers', { skip: skipReason }, () => {
  let fixture;
  let server;
  let browser;

  before(async () => {
    fixture = makeFixture();
    server = await startFerrywise({ drives: { C: fixture.driveC }, home: HOME });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await stopFerrywise(server);
    if (fixture) fs.rmSync(fixture.root, { recursive: true, force: true });
  });

  const onPage = (body, options = {}) => withPage(browser.context, server.url, body, { events: 'push', ...options });

  describe('selection tree', () => {
    test('a scan renders one block per profile with only the top-level rows, everything ticked', async () => {
      await onPage(async (page) => {
        const backend = await cannedBackend(page, { ScanOldSystem: TREE });
        await page.fill('#targetPath', '  D:\\Windows.old ');
        await scan(page);
        assert.deepEqual(backend.of('ScanOldSystem'), [['  D:\\Windows.old ']], 'the source path is used as typed');

        assert.deepEqual(await page.locator('.profile-header .profile-title').allTextContents(),
          ['Профиль: anna', 'Профиль: boris & <i>co</i>'], 'titles are text');
        assert.equal(await page.locator('#itemsTree i, #itemsTree b').count(), 0, 'no markup from names');
        for (const i of [0, 1]) {
          assert.equal(await page.locator(`#prof_chk_${i}`).isChecked(), true);
          assert.equal(await page.locator(`#btn_prof_node_${i}`).textContent(), '▼');
        }
        assert.deepEqual(await topNames(page, 0), ANNA_TOP);
        assert.deepEqual(await topNames(page, 1), BORIS_TOP);
        assert.equal(await page.locator('.item-chk:not(:checked)').count(), 0);
        assert.equal(await page.locator('.tree-children > *').count(), 0, 'no child row rendered yet');

        // rows are numbered from 1 in document order; each carries its data
        const docs = await page.locator('#node_2').evaluate((container) => {
          const node = container.parentElement;
          const chk = node.querySelector('.item-chk');
          return {
            name: node.dataset.name, category: node.dataset.category, value: chk.value,
            userpath: chk.dataset.userpath, toggle: node.querySelector('.tree-toggle').textContent,
            size: node.querySelector('.tree-size').textContent, hidden: container.hidden,
          };
        });
        assert.deepEqual(docs, {
          name: 'documents', category: 'folder', value: 'Documents', userpath: ANNA, toggle: '▶', size: '2.0 KB', hidden: true,
        });
        assert.equal(await page.locator('#node_3').evaluate((c) => c.parentElement.dataset.name), 'google chrome');
        assert.equal(await row(page, 'Desktop').locator('.tree-toggle').textContent(), '', 'no children, empty slot');
        assert.equal(await box(row(page, 'Google Chrome')).getAttribute('value'), '', 'a group row has no path');
        assert.equal(await box(row(page, 'Documents', 1)).getAttribute('data-userpath'), BORIS);

        assert.equal(await page.locator('#statusBar').isVisible(), false);
        assert.equal(await page.locator('#btnScan').isDisabled(), false);
        assert.equal(await lastLog(page), 'Сканирование завершено успешно.');
        await screenshot(page, 'tree-scanned');

        // a new tree numbers its rows from 1 again
        await scan(page);
        assert.equal(await page.locator('#node_2').evaluate((c) => c.parentElement.dataset.name), 'documents');
        assert.equal(await page.locator('[id^="node_"]').count(), 7, 'one container per row with children');
      });
    });

    test('children are rendered on first open with the parent\'s tick, and ticks go down only', async () => {
      await onPage(async (page) => {
        await cannedBackend(page, { ScanOldSystem: TREE });
        await scan(page);
        const documents = row(page, 'Documents');
        await open(documents);
        assert.equal(await documents.locator('.tree-toggle').textContent(), '▼');
        assert.deepEqual(await page.locator('#prof_node_0 .tree-children:visible > .tree-chunk > .tree-node > .tree-row > .tree-name')
          .allTextContents(), ['Work', 'Фото & <b>лето</b>']);
        assert.equal(await page.locator('#itemsTree b').count(), 0);
        await open(row(page, 'Work'));
        assert.equal(await box(row(page, 'Old')).isChecked(), true);

        // unticking a row unticks every rendered row below it, at any depth
        await box(documents).uncheck();
        for (const name of ['Work', 'Old', 'Фото & <b>лето</b>']) assert.equal(await box(row(page, name)).isChecked(), false, name);
        // ... and ticking a child leaves its parents alone
        await box(row(page, 'Old')).check();
        assert.equal(await box(row(page, 'Work')).isChecked(), false);
        assert.equal(await box(documents).isChecked(), false);

        // closing keeps the rendered children; opening again does not render them twice
        await open(documents);
        assert.equal(await documents.locator('.tree-toggle').textContent(), '▶');
        assert.equal(await page.locator('#prof_node_0 .tree-children:visible').count(), 0);
        await open(documents);
        assert.equal(await row(page, 'Work').count(), 1);
        assert.equal(await box(row(page, 'Old')).isChecked(), true);

        // a closed row unticked before it was ever opened shows its children unticked
        const chrome = row(page, 'Google Chrome');
        await box(chrome).uncheck();
        await open(chrome);
        assert.deepEqual(await page.locator('#prof_node_0 .tree-node:has(> .tree-row .tree-name:text-is("Google Chrome")) .item-chk')
          .evaluateAll((boxes) => boxes.map((b) => b.checked)), [false, false, false, false]);
      });
    });

    test('profile tick box and header; tick-all and untick-all leave the profile boxes alone', async () => {
      await onPage(async (page, ctx) => {
        await cannedBackend(page, {
          ScanOldSystem: TREE,
          BrowseCustomFolder: leaf('Пользовательская папка: E:\\Data', 'AbsPath:E:\\Data'),
        });
        await scan(page);
        await open(row(page, 'Documents'));
        await page.click('#prof_chk_0');
        assert.equal(await page.locator('#prof_node_0 .item-chk:checked').count(), 0);
        assert.equal(await page.locator('#prof_node_1 .item-chk:not(:checked)').count(), 0, 'the other profile is untouched');
        assert.equal(await page.locator('#prof_node_0').isVisible(), true, 'the tick box does not close the block');

        await page.click('.profile-header:has(#prof_chk_0) .profile-title');
        assert.equal(await page.locator('#prof_node_0').isVisible(), false);
        assert.equal(await page.locator('#btn_prof_node_0').textContent(), '▶');
        await page.click('#btn_prof_node_0');
        assert.equal(await page.locator('#prof_node_0').isVisible(), true);

        await page.click('#btnAddFolder');
        await page.waitForSelector('#itemsTree > .tree-node');
        await page.click('#btnDeselectAll');
        assert.equal(await page.locator('#itemsTree .item-chk:checked').count(), 0);
        assert.equal(await page.locator('#prof_chk_1').isChecked(), true, 'profile boxes keep their state');
        await page.click('#btnSelectAll');
        assert.equal(await page.locator('#itemsTree .item-chk:not(:checked)').count(), 0, 'hand-added row included');
        assert.equal(await page.locator('#prof_chk_0').isChecked(), false);
        assert.deepEqual(ctx.dialogs, []);
      });
    });
  });

  describe('collecting the selection for a transfer', () => {
    // Each case acts on a fresh tree and presses the start button; `expect` is either the
    // arguments of StartRestoreOperation or the message box shown instead.
    const untickBoris = (page) => page.click('#prof_chk_1');
    const cases = [
      {
        name: 'a fresh tree: top-level paths, and for group rows the first path on each branch',
        act: untickBoris,
        expect: { args: [ANNA, ANNA_ALL, 'direct', '', '', true] },
      },
      {
        name: 'unticking one child of an opened folder keeps the folder whole',
        act: async (page) => {
          await untickBoris(page);
          await open(row(page, 'Documents'));
          await box(row(page, 'Work')).uncheck();
        },
        expect: { args: [ANNA, ANNA_ALL, 'direct', '', '', true] },
      },
      {
        name: 'an opened group row leaves it to its children; an unopened nested group still counts',
        act: async (page) => {
          await untickBoris(page);
          await open(row(page, 'Google Chrome'));
          await box(row(page, 'Реестр')).uncheck();
          await open(row(page, 'Мессенджеры'));
        },
        expect: { args: [ANNA, ANNA_ALL.filter((p) => p !== 'Registry:Software\\Google\\Chrome'), 'direct', '', '', true] },
      },
      {
        name: 'an opened group whose children are all unticked yields nothing: the nothing-ticked box',
        act: async (page) => {
          await page.click('#btnDeselectAll');
          const chrome = row(page, 'Google Chrome');
          await box(chrome).check();
          await open(chrome);
          for (const name of ['Данные Chrome', 'Программа Chrome', 'Реестр']) await box(row(page, name)).uncheck();
        },
        expect: { dialog: 'Выберите хотя бы один элемент!' },
      },
      {
        name: 'nothing ticked',
        act: (page) => page.click('#btnDeselectAll'),
        expect: { dialog: 'Выберите хотя бы один элемент!' },
      },
      {
        name: 'rows ticked in two profiles start nothing',
        act: async (page) => {
          await page.click('#btnDeselectAll');
          await box(row(page, 'Desktop')).check();
          await box(row(page, 'Documents', 1)).check();
        },
        expect: { dialog: 'Выберите элементы только одного профиля.' },
      },
      {
        name: 'the second profile alone is sent with its own folder; backup target with trimmed path and password',
        act: async (page) => {
          await page.click('#prof_chk_0');
          await page.selectOption('#targetMode', 'backup');
          await page.fill('#backupOutputPath', '  E:\\out.winbak  ');
          await page.fill('#backupPassword', ' pw ');
          await page.click('.switch');
        },
        expect: {
          args: [BORIS, ['AppData\\Local\\Yandex', 'AppData\\Roaming\\Msg', 'Documents', 'Рабочий стол'],
            'backup', 'E:\\out.winbak', 'pw', false],
        },
      },
    ];

    for (const c of cases) {
      test(c.name, async () => {
        await onPage(async (page, ctx) => {
          const backend = await cannedBackend(page, { ScanOldSystem: TREE, StartRestoreOperation: null });
          await scan(page);
          await c.act(page);
          await page.click('#btnStart');
          if (c.expect.dialog) {
            await dialogCount(ctx, 1);
            assert.equal(ctx.dialogs[0], c.expect.dialog);
            assert.deepEqual(backend.of('StartRestoreOperation'), []);
          } else {
            await waitForLog(page, 'Операция успешно завершена!');
            assert.deepEqual(backend.of('StartRestoreOperation'), [c.expect.args]);
            const lines = await logLines(page);
            assert.ok(lines.includes(`Старт переноса (${c.expect.args[1].length} элементов корневого уровня)...`));
            assert.deepEqual(ctx.dialogs, []);
          }
        });
      });
    }

    test('paths are reduced against the last kept one only: "A", "A B", "A\\C" all stay', async () => {
      const tree = {
        rootPath: 'D:\\', profiles: [{
          username: 'u', path: 'D:\\Users\\u', items: [
            leaf('A\\C', 'A\\C'), leaf('Docs', 'Docs'), leaf('A B', 'A B'), leaf('A', 'A'),
            leaf('Docs sub', 'Docs\\Sub'), leaf('Docs again', 'Docs'),
          ],
        }],
      };
      await onPage(async (page) => {
        const backend = await cannedBackend(page, { ScanOldSystem: tree, StartRestoreOperation: new Fail('диск <полон> & всё') });
        await scan(page);
        await page.click('#btnStart');
        await waitForLog(page, /^Ошибка: /);
        assert.deepEqual(backend.of('StartRestoreOperation')[0][1], ['A', 'A B', 'A\\C', 'Docs']);
        assert.equal(await lastLog(page), 'Ошибка: диск <полон> & всё', 'the error text is shown as text');
      });
    });
  });

  describe('presets', () => {
    const cases = [
      ['web_msg', 'Браузеры и мессенджеры', ['Google Chrome', 'Мессенджеры', 'Почта'], ['Yandex Browser', 'Настройки мессенджера']],
      ['dev', 'Среда разработки', ['Окружение разработчика', 'Notepad++'], []],
      ['sys', 'Системные настройки', ['Системные настройки', 'Системный кэш'], []],
      ['minimal', 'Минимальный бэкап', ['Desktop', 'Documents', 'Google Chrome'], ['Documents', 'Yandex Browser', 'Рабочий стол']],
      ['all', 'Все элементы', ANNA_TOP, BORIS_TOP],
      ['none', 'Сброс выделений', [], []],
    ];

    test('each preset ticks exactly its top-level rows and logs its name', async () => {
      await onPage(async (page) => {
        await cannedBackend(page, { ScanOldSystem: TREE });
        await scan(page);
        for (const [key, logName, anna, boris] of cases) {
          await page.click('#btnPresets');
          await page.click(`#presetsMenu [data-preset="${key}"]`);
          assert.equal(await page.locator('#presetsMenu').isVisible(), false, 'an entry closes the menu');
          assert.deepEqual(await tickedTopNames(page, 0), anna, key);
          assert.deepEqual(await tickedTopNames(page, 1), boris, key);
          assert.equal(await lastLog(page), `Применен пресет выбора: ${logName}.`);
          assert.equal(await page.locator('#prof_chk_0').isChecked(), true, 'profile boxes are left alone');
        }
      });
    });

    test('a preset applied twice changes nothing the second time, and spares rows that already agree', async () => {
      await onPage(async (page) => {
        await cannedBackend(page, { ScanOldSystem: TREE });
        await scan(page);
        await open(row(page, 'Google Chrome'));
        await page.click('#btnPresets');
        await page.click('#presetsMenu [data-preset="web_msg"]');
        await box(row(page, 'Реестр')).uncheck();
        const before = await page.locator('.item-chk').evaluateAll((bs) => bs.map((b) => b.checked));
        await page.click('#btnPresets');
        await page.click('#presetsMenu [data-preset="web_msg"]');
        assert.deepEqual(await page.locator('.item-chk').evaluateAll((bs) => bs.map((b) => b.checked)), before);
        assert.equal(await box(row(page, 'Реестр')).isChecked(), false);

        // sys unticks the browser row and with it every rendered row below
        await page.click('#btnPresets');
        await page.click('#presetsMenu [data-preset="sys"]');
        assert.equal(await box(row(page, 'Данные Chrome')).isChecked(), false);
      });
    });

    test('the menu opens and closes with its button and closes when the focus leaves it', async () => {
      await onPage(async (page) => {
        await page.click('#btnPresets');
        assert.equal(await page.locator('#presetsMenu').isVisible(), true);
        await screenshot(page, 'presets-menu');
        await page.click('#btnPresets');
        assert.equal(await page.locator('#presetsMenu').isVisible(), false);
        await page.click('#btnPresets');
        await page.click('#treeSearch');
        await eventually(async () => assert.equal(await page.locator('#presetsMenu').isVisible(), false));
      });
    });
  });

  describe('search', () => {
    test('filters top-level rows 100 ms after the last keystroke; headers and deeper rows stay', async () => {
      await onPage(async (page) => {
        await cannedBackend(page, { ScanOldSystem: TREE });
        await scan(page);
        await open(row(page, 'Google Chrome'));
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1000);

        await page.locator('#treeSearch').pressSequentially('  CH');
        await page.clock.runFor(60);
        await page.locator('#treeSearch').pressSequentially('ROME ');
        await page.clock.runFor(99);
        assert.deepEqual(await topNames(page, 0, { visibleOnly: true }), ANNA_TOP, 'not yet: the timer restarts per key');
        await page.clock.runFor(1);
        assert.deepEqual(await topNames(page, 0, { visibleOnly: true }), ['Google Chrome']);
        assert.deepEqual(await topNames(page, 1, { visibleOnly: true }), []);
        assert.equal(await page.locator('.profile-header:visible').count(), 2, 'profile headers stay');
        assert.equal(await row(page, 'Реестр').isVisible(), true, 'rows below the top level are not tested');

        await page.fill('#treeSearch', '');
        await page.clock.runFor(100);
        assert.deepEqual(await topNames(page, 0, { visibleOnly: true }), ANNA_TOP);
        assert.deepEqual(await topNames(page, 1, { visibleOnly: true }), BORIS_TOP);
      });
    });
  });

  describe('notes beside items', () => {
    const PASSWORDS = 'Сохраненные пароли и cookie браузера зашифрованы старой Windows и на новом ПК не откроются. '
      + 'Перед переносом включите синхронизацию браузера или экспортируйте пароли.';
    const noted = {
      rootPath: 'D:\\Windows.old\\', profiles: [{
        username: 'u', path: 'D:\\Windows.old\\Users\\u', items: [
          { ...group('Google Chrome', 'browser', [
            leaf('Данные Chrome', 'AppData\\Local\\Google\\Chrome', 'appdata', { note: PASSWORDS }),
            leaf('Расширения', 'AppData\\Local\\Google\\Chrome\\Extensions', 'appdata'),
          ]), note: 'Пароли & <b>cookie</b> остаются со старой Windows' },
          leaf('Documents', 'Documents'),
        ],
      }],
    };
    const noteOf = (r) => r.locator('.tree-note');

    test('a note shows as text under its row, at any depth; rows without one have none; no DPAPI hint', async () => {
      await onPage(async (page) => {
        await cannedBackend(page, { ScanOldSystem: noted });
        await scan(page);
        const chrome = row(page, 'Google Chrome');
        assert.equal(await noteOf(chrome).isVisible(), true);
        assert.equal(await noteOf(chrome).textContent(), 'Пароли & <b>cookie</b> остаются со старой Windows');
        assert.equal(await page.locator('#itemsTree b').count(), 0, 'no markup from the note');
        assert.equal(await noteOf(row(page, 'Documents')).count(), 0);
        assert.equal(await chrome.locator('.tree-name').textContent(), 'Google Chrome', 'the name stays the name');
        const [name, note] = await Promise.all([chrome.locator('.tree-name'), noteOf(chrome)].map((l) => l.boundingBox()));
        assert.ok(note.y >= name.y + name.height - 1, 'the note is a line of its own below the name');

        await open(chrome);
        const data = row(page, 'Данные Chrome');
        assert.equal(await noteOf(data).textContent(), PASSWORDS);
        assert.equal(await noteOf(data).isVisible(), true);
        assert.equal(await noteOf(row(page, 'Расширения')).count(), 0);
        await screenshot(page, 'tree-note');

        // the note is no part of the name, which the search and the presets read
        assert.equal(await page.locator('.tree-node[data-name="google chrome"]').count(), 1);
        assert.equal(await page.locator('#dpapiWarning').count(), 0, 'the fixed DPAPI hint is gone');
      });
    });
  });

  describe('scan workflow', () => {
    test('status bar while scanning, then the tree; errors and empty results in the tree area as text', async () => {
      await onPage(async (page, ctx) => {
        let answer = deferred();
        const backend = await cannedBackend(page, { ScanOldSystem: () => answer.promise });
        await page.click('#btnScan');
        await page.waitForSelector('#statusBar', { state: 'visible' });
        assert.equal(await page.locator('#statusText').textContent(), 'Инициализация сканера...');
        assert.equal(await page.locator('#btnScan').isDisabled(), true);
        const message = page.locator('#itemsTree .tree-message');
        assert.equal(await message.textContent(), 'Анализ файлов, Program Files и реестра...');
        assert.match(await message.getAttribute('class'), /\binfo\b/);
        await screenshot(page, 'scan-running');
        answer.resolve(new Fail('нет доступа к <D:\\> & всё'));
        await page.waitForSelector('#statusBar', { state: 'hidden' });
        assert.equal(await message.textContent(), 'Ошибка: нет доступа к <D:\\> & всё');
        assert.match(await message.getAttribute('class'), /\berror\b/);
        assert.equal(await lastLog(page), 'Ошибка сканирования: нет доступа к <D:\\> & всё', 'and in the log, as text');
        assert.equal(await page.locator('#btnScan').isDisabled(), false);

        answer = deferred();
        answer.resolve({ rootPath: 'D:\\', profiles: [] });
        await page.click('#btnScan');
        await eventually(async () => assert.equal(await message.textContent(), 'Профили не найдены.'));
        assert.match(await message.getAttribute('class'), /\berror\b/);
        assert.equal(backend.of('ScanOldSystem').length, 2);

        // the scan's last status line may come after its answer; it must not disable the scan button again
        ctx.events.push(['scan-progress', 'Сканирование корня диска...'], ['progress', { file: 'маркер' }]);
        await eventually(async () => assert.equal(await page.locator('#operationProgress').textContent(), 'маркер'));
        assert.equal(await page.locator('#statusBar').isVisible(), false);
        assert.equal(await page.locator('#btnScan').isDisabled(), false);
      });
    });

    test('what is scanned follows the mode and, in "lan", the LAN source list', async () => {
      await onPage(async (page) => {
        const backend = await cannedBackend(page, { ScanOldSystem: TREE, ScanLiveSystem: TREE });
        await page.fill('#targetPath', 'E:\\Other');
        await page.click('#tab-lan');
        await scan(page);
        assert.deepEqual(backend.calls.map((c) => c.op), ['ScanLiveSystem'], 'source "live" ignores the path field');
        await page.selectOption('#lanSourceMode', 'old');
        assert.equal(await page.locator('#lanSourcePath').isVisible(), true);
        await page.fill('#lanSourcePath', ' F:\\Windows.old ');
        await scan(page);
        assert.deepEqual(backend.of('ScanOldSystem'), [[' F:\\Windows.old ']]);
        await page.selectOption('#lanSourceMode', 'live');
        assert.equal(await page.locator('#lanSourcePath').isVisible(), false);
      });
    });

    test('a scan answered after a mode switch leaves the new view alone', async () => {
      await onPage(async (page) => {
        const answer = deferred();
        await cannedBackend(page, { ScanOldSystem: () => answer.promise });
        await page.click('#btnScan');
        await page.click('#tab-live');
        answer.resolve(TREE);
        await page.waitForSelector('#statusBar', { state: 'hidden' });
        assert.equal(await page.locator('#itemsTree').innerText(), 'Выберите источник и нажмите «Сканировать».');
        assert.ok(!(await logLines(page)).includes('Сканирование завершено успешно.'));
      });
    });
  });

  describe('folders added by hand', () => {
    test('rows under one header, logged as text; cancel, nameless items and errors add nothing', async () => {
      const added = leaf('Пользовательская папка: E:\\A & <b>B</b>', 'AbsPath:E:\\A & <b>B</b>', 'folder', {
        children: [leaf('sub', 'AbsPath:E:\\A & <b>B</b>\\sub')],
      });
      const answers = [added, null, { name: '', relPath: 'AbsPath:E:\\X' }, new Fail('диалог <сломан>'),
        leaf('Без пути', '')];
      await onPage(async (page, ctx) => {
        const backend = await cannedBackend(page, {
          BrowseCustomFolder: () => answers.shift(),
          StartRestoreOperation: null,
        });
        await page.click('#btnAddFolder');
        await page.waitForSelector('#itemsTree > .tree-node');
        assert.equal(await page.locator('.custom-header').textContent(), 'Добавленные вручную папки:');
        assert.equal(await page.locator('#itemsTree b').count(), 0);
        assert.equal(await lastLog(page), 'Добавлена пользовательская папка: AbsPath:E:\\A & <b>B</b>');
        assert.equal(await box(row(page, added.name, null)).getAttribute('data-userpath'), '');

        for (let i = 0; i < 3; i++) await page.click('#btnAddFolder');
        await waitForLog(page, 'Ошибка добавления папки: диалог <сломан>');
        await page.click('#btnAddFolder');
        await eventually(async () => assert.equal(await page.locator('#itemsTree > .tree-node').count(), 2));
        assert.equal(await page.locator('.custom-header').count(), 1);
        assert.equal(await lastLog(page), 'Добавлена пользовательская папка: Без пути', 'the name when there is no path');

        await page.click('#btnStart');
        await waitForLog(page, 'Операция успешно завершена!');
        assert.deepEqual(backend.of('StartRestoreOperation'), [['', ['AbsPath:E:\\A & <b>B</b>'], 'direct', '', '', true]]);
        assert.deepEqual(ctx.dialogs, []);
      });
    });

    test('a hand-added row beside a scanned profile is sent with that profile\'s folder', async () => {
      await onPage(async (page) => {
        const backend = await cannedBackend(page, {
          ScanOldSystem: TREE,
          BrowseCustomFolder: leaf('Пользовательская папка: E:\\Data', 'AbsPath:E:\\Data'),
          StartRestoreOperation: null,
        });
        await scan(page);
        await page.click('#prof_chk_0');
        await page.click('#btnAddFolder');
        await page.waitForSelector('#itemsTree > .tree-node');
        await page.click('#btnStart');
        await waitForLog(page, 'Операция успешно завершена!');
        const [[source, paths]] = backend.of('StartRestoreOperation');
        assert.equal(source, BORIS);
        assert.ok(paths.includes('AbsPath:E:\\Data'));
      });
    });
  });

  describe('files already on this PC', () => {
    test('the choice goes to the program when it changes, and a refusal is logged', async () => {
      await onPage(async (page) => {
        let refuse = false;
        const backend = await cannedBackend(page, {
          SetConflictPolicy: () => (refuse ? new Fail('неизвестный порядок для совпадающих файлов: x') : null),
        });
        assert.equal(await page.locator('#conflictPolicy').inputValue(), 'newer', 'the newer file stays by default');
        await page.selectOption('#conflictPolicy', 'both');
        for (let i = 0; i < 250 && backend.of('SetConflictPolicy').length === 0; i++) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        assert.deepEqual(backend.of('SetConflictPolicy'), [['both']]);
        refuse = true;
        await page.selectOption('#conflictPolicy', 'skip');
        await waitForLog(page, /^Ошибка: /);
        assert.equal(await lastLog(page), 'Ошибка: неизвестный порядок для совпадающих файлов: x');
      });
    });
  });

  describe('archive', () => {
    const manifest = {
      createdAt: '2024-03-05T10:20:30+03:00',
      oldUser: 'anna & <b>x</b>',
      sourceOS: 'Ferrywise Backup',
      fileEntries: ['Documents', 'AbsPath:D:\\Games & <i>x</i>', 'Registry:Software\\Vendor'],
    };

    test('reading shows the manifest with the destinations; an empty one shows 0 and no list', async () => {
      await onPage(async (page, ctx) => {
        let current = manifest;
        let home = HOME;
        const backend = await cannedBackend(page, {
          ReadBackupInfo: () => current,
          GetCurrentUserPath: () => home,
        });
        await page.click('#tab-winbak');
        await page.click('#btnReadWinbak');
        await dialogCount(ctx, 1);
        assert.equal(ctx.dialogs[0], 'Укажите путь к .winbak файлу!');

        await page.fill('#winbakPath', '  E:\\b.winbak ');
        await page.click('#btnReadWinbak');
        await waitForLog(page, /^Архив прочитан: /);
        assert.deepEqual(backend.of('ReadBackupInfo'), [['E:\\b.winbak']]);
        assert.equal(await page.locator('#winbakInfoUser').textContent(), 'anna & <b>x</b>');
        const localDate = await page.evaluate((t) => new Date(t).toLocaleString(), manifest.createdAt);
        assert.equal(await page.locator('#winbakInfoDate').textContent(), localDate);
        assert.equal(await page.locator('#winbakInfoOS').textContent(), 'Ferrywise Backup');
        assert.equal(await page.locator('#winbakInfoCount').textContent(), '3');
        assert.deepEqual(await page.locator('#winbakEntries .entry-line').allTextContents(), [
          `→ ${HOME}\\Documents`, '→ D:\\Games & <i>x</i>', 'HKCU\\Software\\Vendor',
        ]);
        assert.equal(await page.locator('#winbakInfo b, #winbakInfo i').count(), 0);
        assert.equal(await lastLog(page), 'Архив прочитан: anna & <b>x</b>, 3 элементов.');
        await screenshot(page, 'winbak-read');

        home = new Fail('нет профиля');
        await page.click('#btnReadWinbak');
        await eventually(async () => assert.equal(await page.locator('#winbakEntries .entry-line').first().textContent(),
          '→ C:\\Users\\...\\Documents'));

        current = { createdAt: '', oldUser: '', sourceOS: '', fileEntries: null };
        const asked = backend.of('GetCurrentUserPath').length;
        await page.click('#btnReadWinbak');
        await waitForLog(page, 'Архив прочитан: , 0 элементов.');
        for (const id of ['winbakInfoUser', 'winbakInfoDate', 'winbakInfoOS']) {
          assert.equal(await page.locator(`#${id}`).textContent(), '—', id);
        }
        assert.equal(await page.locator('#winbakInfoCount').textContent(), '0');
        assert.equal(await page.locator('#winbakEntriesSection').isVisible(), false);
        assert.equal(backend.of('GetCurrentUserPath').length, asked, 'no profile needed without entries');

        // blanks only are nothing to see either
        current = { createdAt: '  ', oldUser: ' \t ', sourceOS: '\n', fileEntries: ['Documents'] };
        await page.click('#btnReadWinbak');
        await waitForLog(page, /^Архив прочитан: \s*, 1 элементов\.$/);
        for (const id of ['winbakInfoUser', 'winbakInfoDate', 'winbakInfoOS']) {
          assert.equal(await page.locator(`#${id}`).textContent(), '—', id);
        }
        assert.equal(await page.locator('#winbakInfoCount').textContent(), '1');

        current = new Fail('повреждён <zip>');
        await page.click('#btnReadWinbak');
        await waitForLog(page, 'Ошибка чтения архива: повреждён <zip>');
      });
    });

    test('the start button restores the archive whatever the target list says', async () => {
      await onPage(async (page, ctx) => {
        let result = null;
        const backend = await cannedBackend(page, { RestoreFromWinbak: () => result });
        await page.selectOption('#targetMode', 'backup');
        await page.click('#tab-winbak');
        await page.click('#btnStart');
        await dialogCount(ctx, 1);
        assert.equal(ctx.dialogs[0], 'Укажите путь к .winbak файлу!');

        await page.fill('#winbakPath', 'E:\\b.winbak');
        await page.fill('#restorePassword', '  secret ');
        await page.click('#btnStart');
        await waitForLog(page, 'Восстановление завершено!');
        assert.ok((await logLines(page)).includes('Запуск восстановления из архива...'));
        assert.deepEqual(backend.of('RestoreFromWinbak'), [['E:\\b.winbak', '', 'secret', true]]);

        result = new Fail('неверный пароль');
        await page.click('#btnStart');
        await waitForLog(page, 'Ошибка: неверный пароль');
      });
    });
  });

  describe('LAN: this PC sends', () => {
    test('start and stop the server: PIN, addresses, button label and colour, log lines', async () => {
      await onPage(async (page) => {
        let info = { pin: '123456', port: 8990, ips: ['192.168.1.5', '10.0.0.2'] };
        const backend = await cannedBackend(page, { StartLANServer: () => info, StopLANServer: null });
        await page.click('#tab-lan');
        const button = page.locator('#btnLanServer');
        assert.equal(await button.textContent(), 'Старт');
        assert.equal(await page.locator('#lanPinDisplay').textContent(), '------');

        await button.click();
        await eventually(async () => assert.equal(await button.textContent(), 'Остановить сервер'));
        assert.deepEqual(backend.of('StartLANServer'), [[8990]]);
        assert.match(await button.getAttribute('class'), /\bred\b/);
        assert.equal(await page.locator('#lanPinDisplay').textContent(), '123456');
        assert.equal(await page.locator('#lanServerIPs').textContent(), 'Доступен по IP: 192.168.1.5, 10.0.0.2');
        assert.equal(await lastLog(page),
          'LAN Сервер запущен. PIN: 123456. Нажмите "Сканировать" чтобы подготовить список файлов.');
        await screenshot(page, 'lan-server-running');

        await button.click();
        await eventually(async () => assert.equal(await button.textContent(), 'Запустить сервер'));
        assert.match(await button.getAttribute('class'), /\bgreen\b/);
        assert.equal(backend.of('StopLANServer').length, 1);
        assert.equal(await page.locator('#lanPinDisplay').textContent(), '------');
        assert.equal(await page.locator('#lanServerIPs').textContent(), '');
        assert.equal(await lastLog(page), 'LAN Сервер остановлен.');

        info = { pin: '654321', port: 8990, ips: null };
        await button.click();
        await eventually(async () => assert.equal(await page.locator('#lanServerIPs').textContent(), 'Доступен по IP: localhost'));
        await button.click();
        await eventually(async () => assert.equal(await button.textContent(), 'Запустить сервер'));

        info = new Fail('порт 8990 занят');
        await button.click();
        await waitForLog(page, 'Ошибка запуска LAN Сервера: порт 8990 занят');
        assert.equal(await button.textContent(), 'Запустить сервер');
        assert.equal(await page.locator('#lanPinDisplay').textContent(), '------');
      });
    });

    test('the ticked selection follows the server: one profile, backslashes, after scans and tick changes', async () => {
      await onPage(async (page) => {
        const backend = await cannedBackend(page, {
          ScanLiveSystem: TREE,
          StartLANServer: { pin: '111111', port: 8990, ips: ['10.0.0.2'] },
          NotifyLANClientScanning: null,
          SetLANServerSelectedItems: null,
        });
        await page.click('#tab-lan');
        await scan(page);
        await page.click('#btnLanServer');
        await waitForLog(page, /^LAN Сервер запущен/);
        assert.deepEqual(backend.of('SetLANServerSelectedItems'), [], 'a scan made before the start is not handed in yet');

        // both profiles ticked: the first one is served and the log says why the other is not
        await box(row(page, 'Desktop')).uncheck();
        await eventually(async () => assert.equal(backend.of('SetLANServerSelectedItems').length, 1));
        const expected = ANNA_ALL.filter((p) => p !== 'Desktop').map((p) => p.replaceAll('/', '\\')).sort();
        assert.deepEqual(backend.of('SetLANServerSelectedItems')[0], [expected, ANNA]);
        await waitForLog(page, /^Отмечены элементы нескольких профилей\. Сервер раздаёт только профиль D:\\Windows\.old\\Users\\anna;/);

        // a new scan tells the clients first, then hands in the new tree's selection
        const before = backend.calls.length;
        await scan(page);
        await eventually(async () => assert.equal(backend.of('SetLANServerSelectedItems').length, 2));
        assert.deepEqual(backend.calls.slice(before).map((c) => c.op),
          ['NotifyLANClientScanning', 'ScanLiveSystem', 'SetLANServerSelectedItems']);

        // presets and tick-all count as changes too
        await page.click('#prof_chk_1');
        await page.click('#btnPresets');
        await page.click('#presetsMenu [data-preset="dev"]');
        await eventually(async () => assert.equal(backend.of('SetLANServerSelectedItems').length, 4));
        assert.deepEqual(backend.of('SetLANServerSelectedItems')[3],
          [['.gitconfig', '.ssh', 'AbsPath:C:\\Program Files\\Notepad++'], ANNA]);
      });
    });

    test('changes made while the server takes a selection are sent once it answers, newest last', async () => {
      await onPage(async (page) => {
        const held = [];
        const backend = await cannedBackend(page, {
          ScanLiveSystem: TREE,
          StartLANServer: { pin: '111111', port: 8990, ips: [] },
          SetLANServerSelectedItems: () => {
            const d = deferred();
            held.push(d);
            return d.promise;
          },
        });
        await page.click('#tab-lan');
        await page.click('#btnLanServer');
        await waitForLog(page, /^LAN Сервер запущен/);
        await scan(page);
        await page.click('#prof_chk_1');
        await eventually(async () => assert.equal(held.length, 1));
        await box(row(page, 'Desktop')).uncheck();
        await box(row(page, 'Documents')).uncheck();
        assert.equal(held.length, 1, 'one call at a time');
        held[0].resolve(null);
        await eventually(async () => assert.equal(held.length, 2));
        held[1].resolve(null);
        const calls = backend.of('SetLANServerSelectedItems');
        assert.equal(calls.length, 2);
        assert.ok(!calls[1][0].includes('Desktop') && !calls[1][0].includes('Documents'), 'the last call has the last ticks');
      });
    });
  });

  describe('LAN: this PC receives', () => {
    const senderTree = {
      rootPath: 'C:\\', profiles: [{
        username: 'anna', path: 'C:\\Users\\anna', items: [
          leaf('Documents', 'Documents', 'folder', { children: [leaf('Work', 'Documents\\Work')] }),
          group('Google Chrome', 'browser', [
            leaf('Данные', 'AppData\\Local\\Google\\Chrome', 'appdata', { note: 'Пароли <остаются> со старой Windows' }),
          ]),
          leaf('Desktop', 'Desktop'),
        ],
      }],
    };
    const TREE_PORT = 45999;

    test('discovery lists servers as text and "Выбрать" takes the address from its row', async () => {
      await onPage(async (page) => {
        let answer = deferred();
        await cannedBackend(page, { DiscoverLANServers: () => answer.promise });
        await page.click('#tab-lan');
        await page.click('#lanRoleClient');
        const list = page.locator('#lanServerList');
        assert.equal(await list.textContent(), 'Нажмите кнопку...');
        await page.click('#btnDiscoverLan');
        await eventually(async () => assert.equal(await list.textContent(), 'Сканирование локальной сети...'));
        assert.match(await list.getAttribute('class'), /\binfo\b/);
        answer.resolve([
          { ip: '192.168.1.7', hostname: 'PC-<b>Anna</b> & Co', port: 9000 },
          { ip: '10.0.0.3', hostname: "office'); alert(1); ('", port: 8990 },
        ]);
        await waitForLog(page, 'Найдено серверов в сети: 2');
        assert.deepEqual(await list.locator('.server-name').allTextContents(), ['PC-<b>Anna</b> & Co', "office'); alert(1); ('"]);
        assert.deepEqual(await list.locator('.server-addr').allTextContents(), ['(192.168.1.7:9000)', '(10.0.0.3:8990)']);
        assert.equal(await list.locator('b').count(), 0);
        await list.locator('.server-item').nth(1).getByText('Выбрать').click();
        assert.equal(await page.locator('#lanTargetIP').inputValue(), '10.0.0.3');
        await list.locator('.server-item').nth(0).getByText('Выбрать').click();
        assert.equal(await page.locator('#lanTargetIP').inputValue(), '192.168.1.7');
        await screenshot(page, 'lan-client-discovered');

        answer = deferred();
        answer.resolve([]);
        await page.click('#btnDiscoverLan');
        await eventually(async () => assert.equal(await list.textContent(), 'Серверы Ferrywise в локальной сети не найдены.'));
        assert.match(await list.getAttribute('class'), /\berror\b/);

        answer = deferred();
        answer.resolve(new Fail('сеть <недоступна>'));
        await page.click('#btnDiscoverLan');
        await eventually(async () => assert.equal(await list.textContent(), 'Ошибка поиска: сеть <недоступна>'));
        assert.match(await list.getAttribute('class'), /\berror\b/);
      });
    });

    test('connecting: "idle", then "scanning", then the manifest and the tree fetched from the loopback port', async () => {
      await onPage(async (page, ctx) => {
        const manifest = deferred();
        const backend = await cannedBackend(page, {
          GetLANServerStatus: 'idle',
          GetLANManifest: () => manifest.promise,
          StartLANClientTransfer: null,
        });
        const treeRequests = [];
        await page.route(`http://127.0.0.1:${TREE_PORT}/**`, (route) => {
          treeRequests.push(route.request().url());
          return route.fulfill({
            status: 200,
            headers: { 'Access-Control-Allow-Origin': new URL(server.url).origin },
            contentType: 'application/json; charset=utf-8',
            body: JSON.stringify(senderTree),
          });
        });
        await page.click('#tab-lan');
        await page.click('#lanRoleClient');
        assert.equal(await page.locator('#scan-section').isVisible(), false);
        await page.click('#btnLanConnect');
        await dialogCount(ctx, 1);
        assert.equal(ctx.dialogs[0], 'Введите IP адрес и 6-значный PIN-код!');

        await page.fill('#lanTargetIP', ' 192.168.1.7 ');
        await page.fill('#lanInputPIN', ' 123456 ');
        await page.click('#btnLanConnect');
        const area = page.locator('#itemsTree');
        await eventually(async () => assert.equal(await area.innerText(),
          'Сервер ещё не начал подготовку манифеста.\nНажмите «Сканировать» на компьютере-отправителе.\n\nОжидаю начала сканирования автоматически...'));
        assert.equal(await area.locator('b').textContent(), '«Сканировать»');
        assert.equal(await area.locator('i').textContent(), 'Ожидаю начала сканирования автоматически...');
        assert.deepEqual(backend.of('GetLANServerStatus'), [['192.168.1.7', 8990, '123456']]);
        await waitForLog(page, '[JS-TIME-1] Подключение к LAN серверу 192.168.1.7...');
        assert.deepEqual(backend.of('GetLANManifest'), [['192.168.1.7', 8990, '123456']]);
        await screenshot(page, 'lan-client-waiting');

        ctx.events.push(['lan-client-status', 'scanning']);
        await eventually(async () => assert.equal(await area.innerText(),
          'Сервер подготавливает манифест... Ожидаю результатов автоматически...'));

        manifest.resolve(JSON.stringify({
          createdAt: '2024-03-05T10:20:30+03:00',
          fileEntries: ['Documents', 'AppData\\Local\\Google\\Chrome', 'Desktop'],
          oldUser: 'anna',
          sourceOS: 'Windows LAN Transfer',
          targetSystemPort: TREE_PORT,
        }));
        await page.waitForSelector('#prof_node_0');
        assert.equal(await page.locator('.profile-title').textContent(), 'Профиль ПК-Отправителя: anna');
        assert.deepEqual(treeRequests, [`http://127.0.0.1:${TREE_PORT}/lan-target-system?token=${server.token}`]);
        const lines = await logLines(page);
        const from = lines.indexOf('[JS-TIME-1] Подключение к LAN серверу 192.168.1.7...');
        assert.match(lines[from + 1], /^\[JS-TIME-2\] Манифест получен за \d+\.\d{3} сек\.$/);
        assert.equal(lines[from + 2], 'Успешное подключение! Получен манифест: 3 файлов.');
        assert.match(lines[from + 3], /^\[JS-TREE\] Дерево получено через HTTP loopback за \d+\.\d{3} сек!$/);
        assert.equal(lines[from + 4], '[LAN-CLIENT] Загружено готовое дерево категорий (профилей: 1).');
        // the sender's notes come with its tree
        await open(row(page, 'Google Chrome'));
        assert.equal(await row(page, 'Данные').locator('.tree-note').textContent(), 'Пароли <остаются> со старой Windows');
        await open(row(page, 'Google Chrome'));

        // receiving sends the ticked rows' paths in document order, neither sorted nor reduced
        await open(row(page, 'Documents'));
        await page.selectOption('#targetMode', 'backup');
        await page.fill('#backupOutputPath', ' E:\\lan.winbak ');
        await page.click('#btnStart');
        await waitForLog(page, 'Перенос по локальной сети успешно завершен!');
        assert.ok((await logLines(page)).includes('Запуск приема данных по локальной сети с ПК 192.168.1.7...'));
        assert.deepEqual(backend.of('StartLANClientTransfer'), [['192.168.1.7', 8990, '123456',
          ['Documents', 'Documents\\Work', 'AppData\\Local\\Google\\Chrome', 'Desktop'], 'backup', 'E:\\lan.winbak', '', true]]);
        await screenshot(page, 'lan-client-tree');
      });
    });

    test('connection and manifest errors: log line and message box; a late manifest after a role switch is dropped', async () => {
      await onPage(async (page, ctx) => {
        let status = new Fail('таймаут <10.0.0.9>');
        const manifest = deferred();
        await cannedBackend(page, {
          GetLANServerStatus: () => status,
          GetLANManifest: () => manifest.promise,
        });
        await page.click('#tab-lan');
        await page.click('#lanRoleClient');
        await page.fill('#lanTargetIP', '10.0.0.9');
        await page.fill('#lanInputPIN', '000000');
        await page.click('#btnLanRefresh');
        await dialogCount(ctx, 1);
        assert.equal(ctx.dialogs[0], 'Ошибка подключения: таймаут <10.0.0.9>');
        await waitForLog(page, 'Ошибка подключения: таймаут <10.0.0.9>');
        assert.equal(await page.locator('#itemsTree').innerText(), '');

        status = 'ready';
        await page.click('#btnLanConnect');
        await waitForLog(page, /^\[JS-TIME-1\]/);
        await page.click('#lanRoleServer');
        manifest.resolve(new Fail('PIN <неверный>'));
        await dialogCount(ctx, 2);
        assert.equal(ctx.dialogs[1], 'Ошибка получения манифеста: PIN <неверный>');
        assert.equal(await lastLog(page), 'Ошибка получения манифеста: PIN <неверный>');
        assert.equal(await page.locator('#itemsTree').innerText(), 'Выберите источник и нажмите «Сканировать».');
      });
    });

    test('without the sender\'s tree the manifest\'s paths make one; every path received is one the sender listed', async () => {
      await onPage(async (page) => {
        const backend = await cannedBackend(page, {
          GetLANServerStatus: 'ready',
          GetLANManifest: {
            createdAt: '', oldUser: '', sourceOS: 'Windows LAN Transfer', targetSystemPort: 0,
            fileEntries: ['Documents\\Work', 'Registry:Software\\Vendor', 'AppData\\Roaming\\Telegram Desktop',
              'AbsPath:D:\\Games', 'Documents'],
          },
          StartLANClientTransfer: new Fail('обрыв'),
        });
        await page.click('#tab-lan');
        await page.click('#lanRoleClient');
        await page.fill('#lanTargetIP', '10.0.0.3');
        await page.fill('#lanInputPIN', '123456');
        await page.click('#btnLanConnect');
        await page.waitForSelector('#prof_node_0');
        assert.equal(await page.locator('.profile-title').textContent(), 'Профиль ПК-Отправителя: Сервер');
        assert.deepEqual(await topNames(page, 0), ['Путь: D:\\Games', 'AppData', 'Documents', 'Реестр: HKCU\\Software\\Vendor']);
        await open(row(page, 'Documents'));
        assert.equal(await box(row(page, 'Work')).getAttribute('value'), 'Documents\\Work');

        await page.click('#btnStart');
        await waitForLog(page, 'Ошибка LAN переноса: обрыв');
        assert.deepEqual(backend.of('StartLANClientTransfer')[0][3],
          ['AbsPath:D:\\Games', 'AppData\\Roaming\\Telegram Desktop', 'Documents', 'Documents\\Work', 'Registry:Software\\Vendor']);
      });
    });

    test('start in mode "lan" asks for the client fields first, then for a ticked row', async () => {
      await onPage(async (page, ctx) => {
        const backend = await cannedBackend(page, { ScanLiveSystem: TREE, StartLANClientTransfer: null });
        await page.click('#tab-lan');
        await scan(page);
        await page.click('#btnStart');
        await dialogCount(ctx, 1);
        assert.equal(ctx.dialogs[0],
          "Для приёма данных перейдите в режим 'Получить (Клиент)', укажите IP адрес и 6-значный PIN-код!");

        await page.click('#lanRoleClient');
        await page.fill('#lanTargetIP', '10.0.0.3');
        await page.fill('#lanInputPIN', '123456');
        await page.click('#btnStart');
        await dialogCount(ctx, 2);
        assert.equal(ctx.dialogs[1], 'Выберите хотя бы один элемент для скачивания!', 'the role switch emptied the tree');
        assert.deepEqual(backend.of('StartLANClientTransfer'), []);
      });
    });
  });

  describe('console', () => {
    test('the cancel button calls CancelOperation at once; the report link in a log line opens the report', async () => {
      const reportPath = "C:\\Users\\O'Brien & Co\\AppData\\Local\\Temp\\Ferrywise_Report.html";
      const script = `'${reportPath.replaceAll('\\', '\\\\').replaceAll("'", "\\'")}'`;
      const handler = `if (window.ferrywise && window.ferrywise.call) { window.ferrywise.call('OpenReport', ${script}).catch(function () {}); } return false;`;
      const attr = handler.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll("'", '&#39;')
        .replaceAll('<', '&lt;').replaceAll('>', '&gt;');
      const line = `Отчет сформирован во временной папке: <br/><a href="#" onclick="${attr}">📄 Открыть отчет</a>`;
      await onPage(async (page, ctx) => {
        const backend = await cannedBackend(page, { CancelOperation: null, OpenReport: null });
        await page.click('#btnCancel');
        await eventually(async () => assert.equal(backend.of('CancelOperation').length, 1));
        ctx.events.push(['log', line]);
        const link = page.locator('#logs a');
        await link.click();
        await eventually(async () => assert.deepEqual(backend.of('OpenReport'), [[reportPath]]));
        assert.equal(new URL(page.url()).hash, '', 'no navigation');
        assert.deepEqual(ctx.dialogs, []);
      });
    });
  });
});
