// The example page for today's browsers: scans a duplex batch from the
// feeder at 300 dpi with deskew, crop, blank-page discard and barcode
// reading through the Tessivane scan service, and shows every page as it
// arrives with its side, sheet and barcodes. The settings and the page lines
// are the plug-in's example page's (example-scan.js, shared with
// examples/scan.js).
//
// The address may carry: service=<ws or wss address of the service>,
// source=<scanner name>, format=<file format kept per page, default pdf>,
// autostart=1 (scan at once). What the page got is kept in
// window.scanResults: {lines, files (Base64 per page), done, error}.
(function () {
  'use strict';
  const query = new URLSearchParams(location.search);
  const source = query.get('source') || 'Tessivane Example Scanner';
  const format = query.get('format') || 'pdf';
  const statusLine = document.getElementById('status');
  const list = document.getElementById('pages');
  const button = document.getElementById('scan');
  const results = window.scanResults = {lines: [], files: [], done: false, error: null};

  function status(text, isError) {
    statusLine.textContent = text;
    statusLine.className = isError ? 'error' : '';
  }

  // One page: its size first (which tells the scanner side the page has
  // arrived, so the next one is processed meanwhile), then its facts, its
  // file and its picture.
  async function showPage(n, image) {
    const width = await image.Width;
    const [height, front, sheetNo, newSheet, dpi, barcodes, imprint] = await Promise.all([
      image.Height, image.front, image.sheetNo, image.newSheet, image.XResolution, image.Barcodes,
      image.imprintedText]);
    const side = exampleSide(front);
    const sheet = exampleSheet(sheetNo);
    const name = 'page-' + n + '.' + format;
    const data = await image.AsBase64String(format);
    results.lines[n - 1] = examplePageLine({n, width, height, front, sheetNo, newSheet, dpi, barcodes, imprint,
                                            saved: data.length > 0 ? name : ''});
    results.files[n - 1] = data;

    const item = document.createElement('li');
    const picture = document.createElement('img');
    picture.alt = 'page ' + n;
    picture.src = 'data:image/jpeg;base64,' + await image.AsBase64String('jpg');
    const facts = document.createElement('div');
    facts.innerHTML = '<span class="side"></span><br><span class="sheet"></span><br><span class="barcode"></span>';
    facts.querySelector('.side').textContent = 'Page ' + n + ': ' + side;
    facts.querySelector('.sheet').textContent = sheet + (newSheet ? ' (new sheet)' : '');
    facts.querySelector('.barcode').textContent = exampleDescribeBarcodes(barcodes);
    item.dataset.page = String(n);
    item.append(picture, facts);
    list.append(item);
    await picture.decode().catch(() => {});
    await image.$release();
  }

  async function scanBatch() {
    button.disabled = true;
    status('connecting to the scan service...');
    let page;
    try {
      page = await Tessivane.connect(query.get('service') ? {url: query.get('service')} : {});
    } catch (e) {
      results.error = e.message;
      status('The scan service refused this page: ' + e.message, true);
      button.disabled = false;
      return;
    }
    const root = page.root;
    page.onclose = (e) => {
      if (!results.done) status('The scan service closed the connection: ' + e.message, true);
    };
    let pages = 0;
    const work = [];
    let finish;
    const finished = new Promise((resolve) => { finish = resolve; });
    root.addEventListener('onimageacquired', (index, image) => {
      const n = ++pages;
      status('page ' + n + ' arrived');
      work.push(showPage(n, image).catch((e) => { results.error = e.message; }));
    });
    root.addEventListener('onscanerror', (message, detail) => {
      console.log('scan error: ' + message + (detail && detail !== message ? ' (' + detail + ')' : ''));
    });
    root.addEventListener('onacquiredone', () => finish(null));
    root.addEventListener('onacquirefailed', (message) => finish(message));

    const scan = await root.Scan;
    scan.Source = source;
    for (const [setting, value] of Object.entries(exampleSettings)) scan[setting] = value;
    status('scanning from "' + source + '"');
    if (!await scan.Start()) {
      results.error = 'the scan could not start';
      status(results.error, true);
      return;
    }
    const failure = await finished;
    await Promise.all(work);
    if (failure) {
      results.error = failure;
      status('scan failed: ' + failure, true);
    } else {
      results.lines.push('done: ' + pages + ' pages');
      status('done: ' + pages + ' pages');
    }
    results.done = true;
    button.disabled = false;
  }

  button.addEventListener('click', scanBatch);
  if (query.get('autostart') === '1') scanBatch();
})();
