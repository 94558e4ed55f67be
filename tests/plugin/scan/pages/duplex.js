// Three duplex sheets whose last back is blank: five pages, one event at a
// time, each with its sheet, side and new-sheet flag, the fronts with their
// barcodes, the third front with its imprint; the blank page gives no event.
var p = document.getElementById('plugin');
var s = p.Scan;
var pages = [], errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push(m + ' / ' + d); });
p.addEventListener('imageacquired', function (index, image) {
  check(index === -1, 'the index is -1');
  check(p.testPendingEvents() === 1, 'one event outstanding at page ' + pages.length);
  var codes = [];
  var list = image.Barcodes;
  for (var i = 0; i < list.length; ++i) {
    var b = list[i].bounds;
    check(typeof list[i].orientation === 'number', 'a barcode has its orientation');
    check(0 <= b.left && b.left < b.right && b.right <= image.Width && 0 <= b.top && b.top < b.bottom &&
          b.bottom <= image.Height, 'a barcode lies on its page: ' + JSON.stringify(b));
    codes.push(list[i].symbology + ':' + list[i].data);
  }
  pages.push([image.sheetNo, image.newSheet, image.front, codes.join(','), image.imprintedText || '']);
  check(image.Width > 0, 'the page has a size');
  // Once taken, the background thread may already have queued the next page,
  // so at most that one is outstanding; a page that was not taken shows as two
  // outstanding at the next event.
  check(p.testPendingEvents() <= 1, 'reading the size takes the page');
});
p.addEventListener('acquirefailed', function (m) { throw new Error('acquire failed: ' + m); });
p.addEventListener('acquiredone', function () {
  var want = [
    [0, true, 1, 'Code 39:TSV-1001', ''],
    [0, false, 0, '', ''],
    [1, true, 1, 'Code 39:TSV-1002', ''],
    [1, false, 0, '', ''],
    [2, true, 1, 'Code 39:TSV-1003', 'TSV 0003 RECEIVED'],
  ];
  check(JSON.stringify(pages) === JSON.stringify(want), 'pages: ' + JSON.stringify(pages));
  check(p.ImageCount === 5, 'five images in the list: ' + p.ImageCount);
  check(errors.length === 0, 'no errors: ' + JSON.stringify(errors));
  host.done(0);
});
s.Source = 'Example Duplex';
s.UseUI = false;
s.Feeder = 1;
s.Duplex = 1;
s.DiscardBlankPages = true;
s.Deskew = true;
s.Barcodes = {symbology: ['code 39']};
check(s.Start() === true, 'Start queues the scan');
