// The example page: scans a duplex batch from the feeder at 300 dpi with
// deskew, crop, blank-page discard and barcode reading, takes every page as it
// arrives, saves it as a file and prints one line per page.
//
// Run by tools/page-host (examples/run-example.sh sets it up). The page host
// has no file system for pages: `save` hands the Base64 text to the runner on
// a line of its own, and the runner writes the file.
var exampleSource = typeof exampleSource === 'string' ? exampleSource : 'Tessivane Example Scanner';
var exampleFormat = typeof exampleFormat === 'string' ? exampleFormat : 'pdf';

var plugin = document.getElementById('plugin');
var scan = plugin.Scan;
var pages = 0, failed = false;

function save(name, base64) { console.log('@save ' + name + ' ' + base64); }

function describeBarcodes(list) {
  if (!list || list.length === 0) return 'no barcode';
  return list.map(function (b) { return b.symbology + ' "' + b.data + '"'; }).join(', ');
}

plugin.addEventListener('imageacquired', function (index, image) {
  pages++;
  // Reading the size tells the scanner side the page has arrived, so the next
  // page is processed while this one is encoded.
  var size = image.Width + ' x ' + image.Height;
  var side = image.front === 1 ? 'front' : image.front === 0 ? 'back' : 'page';
  var sheet = typeof image.sheetNo === 'number' ? 'sheet ' + (image.sheetNo + 1) : 'no sheet';
  var name = 'page-' + pages + '.' + exampleFormat;
  var data = image.AsBase64String(exampleFormat);
  if (data.length > 0) save(name, data);
  var line = 'page ' + pages + ': ' + side + ' of ' + sheet + (image.newSheet ? ' (new sheet)' : '') + ', ' +
             size + ' px at ' + Math.round(image.XResolution) + ' dpi, ' + describeBarcodes(image.Barcodes);
  if (image.imprintedText) line += ', imprint "' + image.imprintedText + '"';
  line += data.length > 0 ? ', saved as ' + name : ', not saved';
  console.log(line);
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
scan.UseUI = false;
scan.ShowProgress = false;
scan.Feeder = 1;
scan.Duplex = 1;
scan.DPI = 300;
scan.PixelType = 2;
scan.ResultPixelType = 2;
// The scanning library deskews, crops and drops blank pages itself; with
// ApplyZMT the image engine does that work instead.
scan.ApplyZMT = false;
scan.Deskew = true;
scan.AutoCrop = true;
scan.DiscardBlankPages = true;
scan.Barcodes = {symbology: ['Code 39', 'Code 128'], count: 4};
console.log('scanning from "' + scan.Source + '"');
if (!scan.Start()) {
  console.log('the scan could not start');
  host.done(1);
}
