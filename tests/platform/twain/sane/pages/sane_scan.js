// A scan from SANE's test backend through the plug-in: the runner
// (run_sane_page.sh) puts the settings first:
//   scanDpi, scanPixelType (1 gray, 2 colour), scanFeeder (0, 1), scanMaxPages
//   expectPages       the pages that must arrive
//   expectFailure     '' for a batch that ends well, else the start of the
//                     failure's text ("Paper jam reported by", ...)
// Each page is saved as PNG ("@save page-N.png <base64>") for the runner to
// compare with scanimage. At the end, with the image list cleared, the only
// bitmaps and global blocks left are those of the page objects the script
// still holds, one each: nothing of a failed page, a strip or a transfer.
var p = document.getElementById('plugin');
var s = p.Scan;
var pages = 0, errors = [];
var blocksBefore = p.testGlobalBlocks();
p.addEventListener('scanerror', function (m) { errors.push(m); });
p.addEventListener('imageacquired', function (index, image) {
  pages++;
  // Reading the size tells the scan object the page has arrived.
  check(image.Width > 0 && image.Height > 0, 'page ' + pages + ' has a size');
  check(Math.round(image.XResolution) === scanDpi, 'page ' + pages + ' at ' + image.XResolution + ' dpi');
  console.log('@save page-' + pages + '.png ' + image.AsBase64String('png'));
});
function finish(failure) {
  check(pages === expectPages, 'pages: ' + pages + ', not ' + expectPages);
  if (expectFailure === '') {
    check(failure === null, 'the batch failed: ' + failure);
    check(errors.length === 0, 'scan errors: ' + json(errors));
  } else {
    check(failure !== null && failure.indexOf(expectFailure) === 0, 'failure: ' + failure);
    check(errors.length === 1 && errors[0] === failure, 'one scan error, the failure: ' + json(errors));
  }
  p.Clear();
  // Once the event that ends the batch is over.
  setTimeout(function () {
    host.gc();
    check(p.testDibsInUse() === pages, 'bitmaps: ' + p.testDibsInUse() + ' for ' + pages + ' pages');
    check(p.testGlobalBlocks() === blocksBefore + pages,
          'global blocks: ' + p.testGlobalBlocks() + ', before ' + blocksBefore + ', ' + pages + ' pages');
    console.log('done: ' + pages + ' pages' + (failure === null ? '' : ', ' + failure));
    host.done(0);
  }, 10);
}
p.addEventListener('acquiredone', function () { finish(null); });
p.addEventListener('acquirefailed', function (m) { finish(m); });
s.Source = 'Noname frontend-tester';
s.UseUI = false;
s.ShowProgress = false;
s.Feeder = scanFeeder;
s.DPI = scanDpi;
s.PixelType = scanPixelType;
s.ResultPixelType = scanPixelType;
s.ApplyZMT = false;
s.Deskew = false;
s.AutoCrop = false;
s.DiscardBlankPages = false;
if (scanMaxPages > 0) s.MaxPages = scanMaxPages;
check(s.Start() === true, 'Start');
