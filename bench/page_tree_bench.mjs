// Times the page's selection tree in headless Chromium against a generated scan result of
// 200,000 nodes (answered in place of ScanOldSystem): how long after the result arrives the tree
// is on screen, how long ticking a top-level row takes (a closed one, the open folder of 10,000
// children, and the same with the LAN server following the ticks), and how long opening that
// folder takes. Each figure is the median of several runs, each on a fresh tree, measured inside
// the page up to the next frame. Goals: 1 s, 50 ms, 200 ms.
//
// Usage: node bench/page_tree_bench.mjs [nodes] [runs]   (FERRYWISE_BIN, FERRYWISE_PAGE_FILE as for the tests)

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  binary, startFerrywise, stopFerrywise, launchBrowser, withPage, cannedBackend,
} from '../tests/page/helpers.mjs';

const totalNodes = Number(process.argv[2] || 200000);
const runs = Number(process.argv[3] || 5);
const BIG_FOLDER = 10000;

// ---- the scan result ----

let made = 0;
function node(name, relPath, category, children) {
  made++;
  const item = { id: relPath || name, name, relPath, category, size: 4096, formattedSize: '4.0 KB', isSelected: true };
  if (children && children.length > 0) item.children = children;
  return item;
}

// A directory tree of `count` nodes under `base`, `fanout` children per folder, breadth first.
function directoryTree(name, base, category, count, fanout) {
  const root = node(name, base, category, []);
  root.children = [];
  const queue = [root];
  let left = count - 1;
  while (left > 0 && queue.length > 0) {
    const parent = queue.shift();
    parent.children = parent.children || [];
    for (let i = 0; i < fanout && left > 0; i++, left--) {
      const child = node(`Папка ${i} файлы`, `${parent.relPath}\\Папка ${i} ${left}`, category);
      parent.children.push(child);
      queue.push(child);
    }
  }
  return root;
}

function profile(username, nodes, withBigFolder) {
  const items = [];
  let left = nodes;
  if (withBigFolder) {
    const children = [];
    for (let i = 0; i < BIG_FOLDER; i++) children.push(node(`Документ ${i}`, `Documents\\Документ ${i}`, 'folder'));
    items.push(node('Documents', 'Documents', 'folder', children));
    left -= BIG_FOLDER + 1;
  }
  items.push(node('Google Chrome', '', 'browser', [
    node('Данные Chrome', 'AppData\\Local\\Google\\Chrome\\User Data', 'appdata'),
    node('Реестр Chrome', 'Registry:Software\\Google\\Chrome', 'registry'),
  ]));
  left -= 3;
  const categories = ['folder', 'appdata', 'program', 'game', 'dev_env', 'messenger', 'email', 'system_settings'];
  const rows = 24;
  for (let r = 0; r < rows; r++) {
    const count = Math.floor(left / (rows - r));
    left -= count;
    const category = categories[r % categories.length];
    const base = category === 'program' ? `AbsPath:C:\\Program Files\\Программа ${r}` : `AppData\\Roaming\\Данные ${r}`;
    items.push(directoryTree(`Элемент ${r} (${category})`, base, category, count, 12));
  }
  return { username, path: `D:\\Windows.old\\Users\\${username}`, isLive: false, hasHive: true, items };
}

const half = Math.floor(totalNodes / 2);
const system = {
  rootPath: 'D:\\Windows.old\\',
  profiles: [profile('anna', half, true), profile('boris', totalNodes - half, false)],
};
const body = Buffer.from(JSON.stringify({ result: system }));

// The answer streams from a real loopback server, as the program's would: a fulfilled route
// would hand the page the whole body through the browser's interception channel instead.
function answerServer() {
  const srv = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
    });
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

// ---- measuring in the page ----

// Runs `action` in the page and returns [ms until it returned, ms until the next frame was drawn].
const timed = (page, action) => page.evaluate(async (source) => {
  // eslint-disable-next-line no-new-func
  const act = new Function(source);
  // the frame that shows the change: its animation-frame callback runs before it is drawn, a task
  // queued there runs after
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  await frame();
  const start = performance.now();
  act();
  const returned = performance.now();
  await frame();
  return [returned - start, performance.now() - start];
}, action);

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};

async function main() {
  if (!fs.existsSync(binary)) {
    console.error(`build ${binary} first`);
    process.exit(2);
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrywise-pagebench-'));
  fs.mkdirSync(path.join(root, 'Users', 'tester'), { recursive: true });
  const server = await startFerrywise({ drives: { C: root }, home: 'C:\\Users\\tester' });
  const browser = await launchBrowser();
  const answers = await answerServer();
  const figures = { render: [], tickClosed: [], open: [], tickOpen: [], tickOpenLan: [], handlerOpen: [], handlerTick: [] };
  try {
    await withPage(browser.context, server.url, async (page) => {
      await cannedBackend(page, {
        StartLANServer: { pin: '000000', port: 8990, ips: [] },
        NotifyLANClientScanning: null,
        SetLANServerSelectedItems: null,
      });
      await page.route('**/rpc/ScanOldSystem',
        (route) => route.continue({ url: `http://127.0.0.1:${answers.address().port}/scan` }));

      for (let run = 0; run < runs; run++) {
        // the tree: from the last byte of the scan's answer to the first frame that shows it
        await page.evaluate(() => {
          performance.clearResourceTimings();
          window.benchShown = new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (!document.querySelector('#itemsTree .profile-block')) return;
              observer.disconnect();
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
            });
            observer.observe(document.getElementById('itemsTree'), { childList: true });
          });
        });
        await page.click('#btnScan');
        const render = await page.evaluate(async () => {
          const shown = await window.benchShown;
          const entry = performance.getEntriesByType('resource').filter((e) => /\/rpc\/ScanOldSystem$|\/scan$/.test(e.name)).pop();
          return shown - entry.responseEnd;
        });
        figures.render.push(render);

        const topRow = (name) => `[...document.querySelectorAll('#prof_node_0 > .tree-node')]
          .find((n) => n.dataset.name === ${JSON.stringify(name)})`;
        figures.tickClosed.push((await timed(page, `${topRow('элемент 3 (game)')}.querySelector('.item-chk').click();`))[1]);
        const [openHandler, open] = await timed(page, `${topRow('documents')}.querySelector('.tree-toggle').click();`);
        figures.open.push(open);
        figures.handlerOpen.push(openHandler);
        const [tickHandler, tick] = await timed(page, `${topRow('documents')}.querySelector('.item-chk').click();`);
        figures.tickOpen.push(tick);
        figures.handlerTick.push(tickHandler);
      }

      // the same tick while this PC's LAN server follows the selection
      await page.click('#tab-lan');
      await page.click('#btnLanServer');
      await page.waitForFunction(() => document.getElementById('lanPinDisplay').textContent === '000000');
      await page.selectOption('#lanSourceMode', 'old');
      for (let run = 0; run < runs; run++) {
        await page.click('#btnScan');
        await page.waitForSelector('#prof_node_0');
        await timed(page, `[...document.querySelectorAll('#prof_node_0 > .tree-node')]
          .find((n) => n.dataset.name === 'documents').querySelector('.tree-toggle').click();`);
        figures.tickOpenLan.push((await timed(page, `[...document.querySelectorAll('#prof_node_0 > .tree-node')]
          .find((n) => n.dataset.name === 'documents').querySelector('.item-chk').click();`))[1]);
      }
    });
  } finally {
    await browser.close();
    answers.close();
    await stopFerrywise(server);
    fs.rmSync(root, { recursive: true, force: true });
  }

  const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);
  console.log(`load average before: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
  console.log(`nodes: ${made}  answer: ${(body.length / 1e6).toFixed(1)} MB of JSON  runs: ${runs} (median, up to the next frame)`);
  console.log(`tree on screen after the answer:               ${ms(median(figures.render))}   (goal < 1000 ms)`);
  console.log(`tick a closed top-level row:                   ${ms(median(figures.tickClosed))}   (goal < 50 ms)`);
  console.log(`tick the open top-level folder (10,000 rows):  ${ms(median(figures.tickOpen))}   (goal < 50 ms; handler ${median(figures.handlerTick).toFixed(1)} ms)`);
  console.log(`  the same with the LAN server following:      ${ms(median(figures.tickOpenLan))}   (goal < 50 ms)`);
  console.log(`open a folder of 10,000 children:              ${ms(median(figures.open))}   (goal < 200 ms; handler ${median(figures.handlerOpen).toFixed(1)} ms)`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
