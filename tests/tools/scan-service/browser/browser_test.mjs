// The example web page in headless Chromium against the scan service and the
// real plug-in module, scanning the virtual scanner's example batch.
//
//   node browser_test.mjs --build <build folder> --service <program> --module <lib.so>
//                         --counts-module <lib.so with the test control testCounts>
//
// 1. The page host runs the main job's page (examples/run-example.sh) on a
//    fresh scanner folder: its page lines and PDF files are the reference.
// 2. Chromium opens examples/web/index.html from a local web server on
//    http://localhost (listed in the allowed domains) and scans through the
//    service: the page's lines and PDF bytes (by hash, the creation date
//    aside) must be the reference's, and a screenshot must show five
//    thumbnails.
// 3. The same page from http://127.0.0.1 (not listed) is refused: it shows
//    the service's reason, and nothing is created.
// 4. Two pages scan at once, each its own batch and images.
// 5. A page closed in mid-scan leaves no bitmap, image, object, thread,
//    memory block or open scanner session behind.
//
// Exit status 0 when every check holds, 1 otherwise, 77 (skipped) only when
// Chromium cannot start at all.
import {spawn, execFileSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../../../..');
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const build = path.resolve(args.build || path.join(top, 'build'));
const servicePath = args.service || path.join(build, 'bin/tessivane-scan-service');
const modulePath = args.module || path.join(build, 'lib/libtessivane.so');
const countsModulePath = args['counts-module'] || path.join(build, 'lib/libtessivane_counts_test.so');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
// Generous: CI runs this with the service under a sanitizer on a busy machine.
const LONG = 600000;

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch (e) {
  console.error('browser test: puppeteer-core is missing: run scripts/install-packages (npm ci in ' + here + ')');
  process.exit(1);
}

let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) {
    passed++;
    console.log('ok - ' + what);
  } else {
    failed++;
    console.log('not ok - ' + what + (detail !== undefined ? ': ' + detail : ''));
  }
  return ok;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitUntil(done, ms = LONG) {
  const end = Date.now() + ms;
  for (;;) {
    if (await done()) return true;
    if (Date.now() > end) return false;
    await sleep(100);
  }
}
// A PDF's hash with its creation date (the second it was written) set to one
// value: two runs of the main job differ in nothing else.
const pdfHash = (bytes) => crypto.createHash('sha256')
  .update(Buffer.from(bytes.toString('latin1').replace(/\/CreationDate \(D:\d{14}Z\)/g, '/CreationDate (D:20000101000000Z)'), 'latin1'))
  .digest('hex');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'scan-service-browser-'));
const services = [];
let browser = null, web = null;
async function cleanUp() {
  if (browser) await browser.close().catch(() => {});
  if (web) web.close();
  for (const child of services) if (child.exitCode === null) child.kill('SIGKILL');
  fs.rmSync(scratch, {recursive: true, force: true});
}

try {
  // --- the reference: the main job's page in the page host -------------------
  const scanner = path.join(scratch, 'scanner');
  const ref = path.join(scratch, 'reference');
  const refOut = execFileSync(path.join(top, 'examples/run-example.sh'), [build, ref, '75', 'pdf'], {
    env: {...process.env, EXAMPLE_SCANNER: scanner}, encoding: 'utf8', maxBuffer: 64 << 20,
  });
  const refLines = refOut.split('\n').filter((l) => /^(page \d+:|done:)/.test(l));
  if (!check(refLines.length === 6, 'the page host scans five pages', refOut)) throw new Error('no reference');
  const refHashes = [1, 2, 3, 4, 5].map((n) => pdfHash(fs.readFileSync(path.join(ref, 'page-' + n + '.pdf'))));

  // --- the service ---------------------------------------------------------
  fs.writeFileSync(path.join(scratch, 'allowed-domains.txt'), '# the example page\nlocalhost\n');
  const trace = path.join(scratch, 'trace.txt');
  const serviceErr = [];
  const startService = async (module) => {
    const ownErr = [];
    const child = spawn(servicePath, ['--module', module, '--port', '0', '--diagnostics'], {
      env: {
        ...process.env,
        // Under AddressSanitizer: GCC 12's leak check at exit can take a
        // dynamic TLS block of the loaded module for one with a pre-2.25
        // glibc header, read its bounds from the bytes before it and crash
        // its tracer ("Tracer caught signal 11", "LeakSanitizer has
        // encountered a fatal error"), now and then ending a service that
        // stopped cleanly with SIGABRT. Later runtimes dropped that guess;
        // the service runs without the interceptor that makes it.
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'intercept_tls_get_addr=0'].filter(Boolean).join(':'),
        TESSIVANE_WINDOWS_DIR: path.join(build, 'lib'),
        TESSIVANE_TWAIN_SOURCES: path.join(ref, 'sources'),
        TESSIVANE_VSCAN_PROFILES: scanner,
        TESSIVANE_VSCAN_TRACE: trace,
        TESSIVANE_ALLOWED_DOMAINS: path.join(scratch, 'allowed-domains.txt'),
        TESSIVANE_SERVICE_DIR: path.join(scratch, 'service'),
        TESSIVANE_LOG_DIR: path.join(scratch, 'log'),
        XDG_DATA_HOME: path.join(scratch, 'data'),
        XDG_CACHE_HOME: path.join(scratch, 'cache'),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    services.push(child);
    child.stderr.on('data', (d) => {
      ownErr.push(String(d));
      serviceErr.push(String(d));
    });
    const port = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        const m = /ws:\/\/127\.0\.0\.1:(\d+) and wss:\/\/localhost:(\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
      child.on('exit', (code) => reject(new Error('the service ended (' + code + '): ' + serviceErr.join(''))));
    });
    // How the service ended after SIGTERM: its exit code (null when a signal
    // ended it), the signal and what it wrote on standard error.
    const stop = async () => {
      child.kill('SIGTERM');
      const [code, signal] = await new Promise((r) => child.exitCode !== null || child.signalCode !== null ?
        r([child.exitCode, child.signalCode]) : child.on('exit', (c, s) => r([c, s])));
      return {code, signal, stderr: ownErr.join('')};
    };
    return {port, url: 'ws://127.0.0.1:' + port + '/', stop};
  };
  const service = await startService(modulePath);
  const diagnostics = (port = service.port) => new Promise((resolve) => {
    http.get({host: '127.0.0.1', port, path: '/diagnostics'}, (res) => {
      let body = '';
      res.on('data', (d) => body += d);
      res.on('end', () => resolve(JSON.parse(body)));
    }).on('error', () => resolve(null));
  });
  const traceCount = (text) => fs.existsSync(trace) ?
    fs.readFileSync(trace, 'utf8').split('\n').filter((l) => l.includes(text) && l.includes('TWRC_SUCCESS')).length : 0;

  // --- the web server of the example page -----------------------------------
  const webRoot = path.join(top, 'examples/web');
  const types = {'.html': 'text/html', '.js': 'text/javascript'};
  web = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname) || 'index.html';
    const file = path.join(webRoot, name);
    if (!types[path.extname(name)] || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': types[path.extname(name)] + '; charset=utf-8'});
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => web.listen(0, '127.0.0.1', r));
  const webPort = web.address().port;
  const pageUrl = (host, url = service.url, start = true) => 'http://' + host + ':' + webPort + '/index.html?' +
    (start ? 'autostart=1&' : '') + 'service=' + encodeURIComponent(url);

  // --- the browser -------------------------------------------------------------
  try {
    browser = await puppeteer.launch({
      executablePath: chromiumPath,
      headless: true,
      protocolTimeout: LONG,
      userDataDir: path.join(scratch, 'profile'),
      args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
             '--disable-dev-shm-usage', '--no-first-run', '--no-default-browser-check'],
    });
  } catch (e) {
    console.log('browser test skipped: chromium cannot start: ' + e.message);
    await cleanUp();
    process.exit(77);
  }
  const openPage = async (host, url, start) => {
    const page = await browser.newPage();
    page.setDefaultTimeout(LONG);
    await page.setViewport({width: 1280, height: 900, deviceScaleFactor: 1});
    page.on('pageerror', (e) => console.log('page error: ' + e.message));
    await page.goto(pageUrl(host, url, start));
    return page;
  };
  const results = (page) => page.evaluate(() => window.scanResults);
  const finished = (page) => page.waitForFunction(() => window.scanResults.done || window.scanResults.error,
                                                  {timeout: LONG, polling: 200});
  const sameBatch = (r, who) => {
    check(r.error === null, who + ': no error', r.error);
    check(JSON.stringify(r.lines) === JSON.stringify(refLines), who + ': the main job\'s page lines',
          '\n' + r.lines.join('\n') + '\nexpected\n' + refLines.join('\n'));
    const hashes = r.files.map((b64) => pdfHash(Buffer.from(b64, 'base64')));
    check(JSON.stringify(hashes) === JSON.stringify(refHashes), who + ': the main job\'s PDF bytes',
          hashes.join(' ') + ' expected ' + refHashes.join(' '));
  };

  // 2. The example page scans the batch.
  const main = await openPage('localhost');
  await finished(main);
  sameBatch(await results(main), 'the example page');
  const shot = path.join(scratch, 'page.png');
  await main.screenshot({path: shot, fullPage: true});
  if (process.env.SCAN_BROWSER_SHOT) fs.copyFileSync(shot, process.env.SCAN_BROWSER_SHOT);  // for a person to look at
  const thumbs = await main.evaluate(() => [...document.querySelectorAll('#pages img')].map((img) => {
    const r = img.getBoundingClientRect();
    return {x: Math.round(r.left + scrollX), y: Math.round(r.top + scrollY), w: Math.round(r.width),
            h: Math.round(r.height), decoded: img.complete && img.naturalWidth > 0};
  }));
  check(thumbs.length === 5 && thumbs.every((t) => t.decoded), 'five thumbnails decoded', JSON.stringify(thumbs));
  // In the screenshot each thumbnail's area holds a page: dark text on light
  // paper, not an empty box.
  for (const [i, t] of thumbs.entries()) {
    const stats = execFileSync('/usr/bin/convert', [shot, '-crop', `${t.w - 4}x${t.h - 4}+${t.x + 2}+${t.y + 2}`,
                                                    '-colorspace', 'Gray', '-format', '%[fx:mean] %[fx:minima]', 'info:'],
                               {encoding: 'utf8'}).trim().split(' ').map(Number);
    check(stats[0] > 0.5 && stats[1] < 0.4, 'thumbnail ' + (i + 1) + ' shows a page in the screenshot', stats.join(' '));
  }
  await main.close();
  check(await waitUntil(async () => (await diagnostics()).pages === 0), 'a closed page ends its plug-in');

  // 3. A page of an origin not listed.
  const before = await diagnostics();
  const refused = await openPage('127.0.0.1');
  await finished(refused);
  const refusal = await results(refused);
  check(/Origin not allowed/.test(refusal.error || ''), 'an origin not listed is refused', refusal.error);
  const shown = await refused.$eval('#status', (e) => e.textContent);
  check(/Origin not allowed/.test(shown), 'the refused page shows why', shown);
  const during = await diagnostics();
  check(during.pages === 0 && during.objects === before.objects, 'nothing was created for it', JSON.stringify(during));
  await refused.close();

  // 4. Two pages at once.
  const pair = [await openPage('localhost'), await openPage('localhost')];
  await Promise.all(pair.map(finished));
  const pairResults = await Promise.all(pair.map(results));
  pairResults.forEach((r, i) => sameBatch(r, 'page ' + (i + 1) + ' of two'));
  await Promise.all(pair.map((p) => p.close()));
  check(await waitUntil(async () => (await diagnostics()).pages === 0), 'both pages ended');

  // 5. A page closed in mid-scan, on a service whose plug-in counts its
  // bitmaps, images and memory blocks. The counts of the quiet service are
  // taken first, by a page of its own.
  const counting = await startService(countsModulePath);
  const countPage = await openPage('localhost', counting.url, false);
  // The counting connection is closed before the service's own counts are
  // read, and those are read until the service has ended its page: under a
  // slow (sanitized) service the page of the last count could otherwise still
  // be open at every later reading, and no reading would ever show none.
  const counts = () => countPage.evaluate(async (url) => {
    const p = await Tessivane.connect({url});
    const c = await p.root.testCounts();
    await new Promise((closed) => {
      p.onclose = closed;
      p.close();
    });
    return c;
  }, counting.url);
  const state = async () => {
    const c = await counts();
    let d = null;
    await waitUntil(async () => (d = await diagnostics(counting.port)).pages === 0, 5000);
    return {...c, ...d};
  };
  let quiet = null;
  await waitUntil(async () => (quiet = await state()).pages === 0);
  const opened = traceCount('MSG_OPENDS');
  const midway = await openPage('localhost', counting.url);
  await midway.waitForFunction(() => /page \d+ arrived/.test(document.getElementById('status').textContent),
                               {timeout: LONG, polling: 20});
  await midway.close();
  let after = null;
  const settled = await waitUntil(async () => {
    after = await state();
    return after.pages === 0 && after.dibs === 0 && after.images === 0 && after.threads === quiet.threads &&
           after.objects === quiet.objects;
  });
  check(settled, 'a page closed in mid-scan leaves no bitmap, image, thread or object', JSON.stringify({quiet, after}));
  check(traceCount('MSG_OPENDS') === opened + 1 && traceCount('MSG_CLOSEDS') === traceCount('MSG_OPENDS'),
        'its scanner session was closed', traceCount('MSG_OPENDS') + ' opened, ' + traceCount('MSG_CLOSEDS') + ' closed');
  // Nor any memory block, once the scanner has served a whole batch again:
  // the scanning layer may keep one block of an interrupted session until
  // the next session replaces it, but nothing may pile up.
  const again = await openPage('localhost', counting.url);
  await finished(again);
  check((await results(again)).error === null, 'the next page scans after it');
  await again.close();
  check(await waitUntil(async () => {
    after = await state();
    return after.pages === 0 && after.dibs === 0 && after.globalBlocks === quiet.globalBlocks;
  }, 60000), 'nor any memory block once the scanner served a batch again', JSON.stringify({quiet, after}));
  await countPage.close();
  const countingEnd = await counting.stop();
  check(countingEnd.code === 0, 'the counting service stops cleanly', JSON.stringify(countingEnd));

  await browser.close();
  browser = null;
  const end = await service.stop();
  check(end.code === 0, 'the service stops cleanly', JSON.stringify(end));
  check(!/off the browser thread|already gone/.test(serviceErr.join('')), 'every browser call on the browser thread',
        serviceErr.join(''));
} catch (e) {
  check(false, 'the browser test ran', e.stack || e.message);
} finally {
  await cleanUp();
}
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed === 0 ? 0 : 1);
