// A long faulty batch: eight rounds of scans from feeders that jam, feed
// double, lose their transfer-ready, crash, or are aborted by the page, mixed
// with good scans; every page is deleted as it arrives. Every page a scan
// had is delivered or its scan reports why not; at the end no bitmap is left,
// the global-memory blocks are as many as before the batch and the resident
// memory stays where the first round left it. (The page host keeps every
// plug-in object it handed the page until the page ends, some 15 KB an image
// object after its bitmap is freed; a page of 120 KB kept would grow the
// process by some 27 MB.)
var p = document.getElementById('plugin');
var s = p.Scan;
p.Localization = {userCancel: 'Cancelled', paperJam: 'Paper jam', doubleFeed: 'Double feed', driverCrash: 'Driver crash'};
// pages: delivered; fails: the failure the scan ends with (none: it ends well).
var round = [
  {source: 'Batch Good', pages: 10},
  {source: 'Batch Jam', pages: 5, fails: 'Paper jam'},
  {source: 'Batch Good', pages: 3, abortAt: 3, fails: 'Cancelled'},
  {source: 'Batch Double', pages: 3, fails: 'Double feed'},
  {source: 'Lost Ready', pages: 0, abortEnabled: true, fails: 'Cancelled'},
  {source: 'Batch Crash', pages: 2, fails: 'Driver crash'},
  {source: 'Batch Good', pages: 10}
];
var rounds = 8, plan = [];
for (var r = 0; r < rounds; r++) plan = plan.concat(round);
var step = -1, pages = 0, total = 0, before = null, afterFirst = null, timer = null;
p.addEventListener('imageacquired', function (index, image) {
  pages++, total++;
  // Abort before the image is touched: the next page waits for the touch.
  if (plan[step].abortAt === pages) check(s.Abort() === true, 'Abort');
  check(image.Width === 400 && image.Height === 300, 'page size');
  p.DeleteImage(image);
});
function ended(how) {
  var c = plan[step];
  if (timer !== null) clearTimeout(timer), timer = null;
  var what = 'scan ' + step + ' (' + c.source + ')';
  check(pages === c.pages, what + ': pages ' + pages);
  check(how === (c.fails || 'done'), what + ' ends: ' + how);
  // Let the scan's clean-up finish before the next one.
  setTimeout(next, 0);
}
p.addEventListener('acquiredone', function () { ended('done'); });
p.addEventListener('acquirefailed', function (m) { ended(m); });
function next() {
  if (step === round.length - 1) afterFirst = p.testMemory();
  if (++step === plan.length) return finish();
  var c = plan[step];
  pages = 0;
  s.Source = c.source;
  s.UseUI = false;
  s.Feeder = 1;
  check(s.Start() === true, 'Start ' + step);
  // The source is enabled within moments and then waits for ever; the
  // trace is not polled, as it grows long in a batch.
  if (c.abortEnabled) timer = setTimeout(function () { check(s.Abort() === true, 'Abort ' + step); }, 300);
}
function finish() {
  check(total >= 200, 'pages delivered: ' + total);
  // The last scan's source is let go with the session's clean-up; wait for
  // the background thread to finish it.
  var tries = 0;
  var wait = setInterval(function () {
    var m = p.testMemory();
    if ((m.dibs !== 0 || m.globalBlocks !== before.globalBlocks) && ++tries < 200) return;
    clearInterval(wait);
    check(m.dibs === 0, 'bitmaps left: ' + json(m));
    check(m.globalBlocks === before.globalBlocks, 'global blocks: ' + json(before) + ' -> ' + json(m));
    var grown = m.residentKB - afterFirst.residentKB;
    console.log('resident: ' + before.residentKB + ' KB before, ' + afterFirst.residentKB + ' KB after the first round, ' +
                m.residentKB + ' KB at the end (' + total + ' pages)');
    // A sanitizer's shadow memory grows with every address the batch used.
    if (!m.sanitized) check(grown < 8192, 'resident memory grew by ' + grown + ' KB');
    host.done(0);
  }, 10);
}
before = p.testMemory();
next();
