// The example page: scans a duplex batch from the feeder at 300 dpi with
// deskew, crop, blank-page discard and barcode reading, takes every page as it
// arrives, saves it as a file and prints one line per page.
//
// Run by tools/page-host: examples/run-example.sh sets it up and puts
// examples/web/example-scan.js (the settings and the page lines, shared with
// the browser's example page) before it. The page host has no file system
// for pages: `save` hands the Base64 text to the runner on a line of its own,
// and the runner writes the file.
var exampleSource = typeof exampleSource === 'string' ? exampleSource : 'Tessivane Example Scanner';
var exampleFormat = typeof exampleFormat === 'string' ? exampleFormat : 'pdf';

var plugin = document.getElementById('plugin');
var scan = plugin.Scan;
var pages = 0, failed = false;

function save(name, base64) { console.log('@save ' + name + ' ' + base64); }

plugin.addEventListener('imageacquired', function (index, image) {
  pages++;
  // Reading the size tells the scanner side the page has arrived, so the next
  // page is processed while this one is encoded.
  var width = image.Width, height = image.Height, front = image.front, sheetNo = image.sheetNo;
  var name = 'page-' + pages + '.' + exampleFormat;
  var data = image.AsBase64String(exampleFormat);
  if (data.length > 0) save(name, data);
  console.log(examplePageLine({n: pages, width: width, height: height, front: front, sheetNo: sheetNo,
                               newSheet: image.newSheet, dpi: image.XResolution, barcodes: image.Barcodes,
                               imprint: image.imprintedText, saved: data.length > 0 ? name : ''}));
});

plugin.addEventListener('scanerror', function (message, detail) {
  console.log('scan error: ' + message + (detail && detail !== message ? ' (' + detail + ')' : ''));
});

plugin.addEventListener('acquiredone', function () {
  console.log('done: ' + pages + ' pages');
  host.done(pages > 0 ? 0 : 1);
});

plugin.addEventListener('acquirefailed', function (message) {
  console.log('scan failed: ' + message);
  host.done(1);
});

scan.Source = exampleSource;
for (var setting in exampleSettings) scan[setting] = exampleSettings[setting];
console.log('scanning from "' + scan.Source + '"');
if (!scan.Start()) {
  console.log('the scan could not start');
  host.done(1);
}
