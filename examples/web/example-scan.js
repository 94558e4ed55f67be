// The example's scan and its page lines, shared by the plug-in's example page
// (examples/scan.js, which examples/run-example.sh runs in the page host with
// this file before it) and the browser's (examples/web/example.js). Plain
// ES5: the page host runs Duktape.
//
//   exampleSettings          a duplex batch from the feeder at 300 dpi with
//                            deskew, crop, blank-page discard and barcode reading
//   exampleSide, exampleSheet, exampleDescribeBarcodes
//                            a page's side, sheet and barcodes as the lines print them
//   examplePageLine          one page's line
var exampleSettings = {
  UseUI: false,
  ShowProgress: false,
  Feeder: 1,
  Duplex: 1,
  DPI: 300,
  PixelType: 2,
  ResultPixelType: 2,
  // The scanning library deskews, crops and drops blank pages itself; with
  // ApplyZMT the image engine does that work instead.
  ApplyZMT: false,
  Deskew: true,
  AutoCrop: true,
  DiscardBlankPages: true,
  Barcodes: {symbology: ['Code 39', 'Code 128'], count: 4}
};

function exampleSide(front) { return front === 1 ? 'front' : front === 0 ? 'back' : 'page'; }

function exampleSheet(sheetNo) { return typeof sheetNo === 'number' ? 'sheet ' + (sheetNo + 1) : 'no sheet'; }

function exampleDescribeBarcodes(list) {
  if (!list || list.length === 0) return 'no barcode';
  return list.map(function (b) { return b.symbology + ' "' + b.data + '"'; }).join(', ');
}

// page: {n, width, height, front, sheetNo, newSheet, dpi, barcodes, imprint,
// saved (the file's name, or '' when nothing was saved)}.
function examplePageLine(page) {
  var line = 'page ' + page.n + ': ' + exampleSide(page.front) + ' of ' + exampleSheet(page.sheetNo) +
             (page.newSheet ? ' (new sheet)' : '') + ', ' +
             page.width + ' x ' + page.height + ' px at ' + Math.round(page.dpi) + ' dpi, ' +
             exampleDescribeBarcodes(page.barcodes);
  if (page.imprint) line += ', imprint "' + page.imprint + '"';
  return line + (page.saved ? ', saved as ' + page.saved : ', not saved');
}
