// The page works the scan object while a scan runs: it lists the sources
// (the list of the last listing before the scan, without touching the
// session the scan holds) and sets the properties the background thread reads, and asks for a single
// image, which is refused without touching the scan's pages. Once the scan
// is done, the single image is acquired on the browser thread without
// waiting for the page to take it.
var p = document.getElementById('plugin');
var s = p.Scan;
var pages = 0, lists = 0, errors = [], single = false;
p.addEventListener('scanerror', function (m, d) { errors.push(d); });
p.addEventListener('acquirefailed', function (m) { check(false, 'acquire failed: ' + m); });
p.addEventListener('imageacquired', function (index, image) {
  check(image.Width > 0, 'size');
  if (single) {
    // One image of its own: sheet 0, and no side, new sheet or imprint.
    check(image.sheetNo === 0, 'the single image is sheet 0: ' + image.sheetNo);
    check(image.front === undefined && image.newSheet === undefined && image.imprintedText === undefined,
          'the single image has no side');
    return;
  }
  pages++;
  if (pages === 2) {
    check(p.AcquireSingleImage() === false, 'a single image is refused while a scan runs');
    // The background thread may have added the next page before this event
    // runs, so the list holds at least the two delivered pages.
    check(p.ImageCount >= 2, 'the scan keeps its pages: ' + p.ImageCount);
  }
});
var before = JSON.stringify(p.InstalledSources);
check(before.indexOf('"Long Duplex"') >= 0, 'the list names the scanner: ' + before);
var timer = setInterval(function () {
  var list = JSON.stringify(p.InstalledSources);
  check(list === before, 'the same list during the scan: ' + list);
  lists++;
  s.Source = 'Long Duplex';
  s.Barcodes = {symbology: ['Code 39', 'Code 128'], count: 2};
  s.Deliverables = {thumbnail: {width: 40 + lists % 20, height: 60}};
}, 5);
p.addEventListener('acquiredone', function () {
  if (single) {
    check(p.ImageCount === 1, 'the single image is the list: ' + p.ImageCount);
    host.done(0);
    return;
  }
  clearInterval(timer);
  check(pages === 10, 'every page of the scan: ' + pages);
  check(answered !== null && JSON.stringify(answered.duplex) === '[0,1]', 'the values request answered first');
  check(lists > 0, 'the sources were listed during the scan');
  check(JSON.stringify(errors) === '["AcquireSingleImage: a scan is running."]', 'errors: ' + JSON.stringify(errors));
  single = true;
  var started = Date.now();
  check(p.AcquireSingleImage() === true, 'a single image once the scan is done');
  check(Date.now() - started < 3000, 'without waiting for the page to take it');
});
var answered = null;
s.Source = 'Long Duplex';
s.UseUI = false;
// A request with a page function: answered on the browser thread, and the
// function let go there too (the page host checks every release's thread).
s.GetSupportedValues(function (result) { answered = result; });
s.Feeder = 1;
s.Duplex = 1;
s.Deskew = true;
check(s.Start() === true, 'Start');
