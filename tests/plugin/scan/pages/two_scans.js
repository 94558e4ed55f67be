// Two embeddings scan at the same time from two scanners: each gets its own
// pages, one scan after the other on the process-wide session and engine.
// Then the first asks for 2 pages of its 5-sheet feeder and gets 2: the
// scanner stops at the transfer count the page limit sets.
var a = document.getElementById('plugin'), b = document.getElementById('plugin2');
var done = {a: false, b: false};
// scans: what each scan of the embedding sets and how many pages it gets,
// one scan after the other.
function watch(p, key, source, scans) {
  var got = 0, run = 0;
  p.addEventListener('imageacquired', function (index, image) {
    check(image.Width > 0, key + ' size');
    got++;
  });
  p.addEventListener('acquirefailed', function (m) { check(false, key + ' failed: ' + m); });
  p.addEventListener('scanerror', function (m, d) { check(false, key + ' error: ' + d); });
  p.addEventListener('acquiredone', function () {
    var want = scans[run].pages;
    check(got === want, key + ' pages of scan ' + run + ': ' + got);
    check(p.ImageCount === want, key + ' list of scan ' + run + ': ' + p.ImageCount);
    got = 0;
    if (++run < scans.length) {
      set(scans[run].settings);
      check(p.Scan.Start(), key + ' starts scan ' + run);
      return;
    }
    done[key] = true;
    if (done.a && done.b) host.done(0);
  });
  var s = p.Scan;
  function set(settings) {
    for (var k in settings) s[k] = settings[k];
  }
  s.Source = source;
  s.UseUI = false;
  s.Feeder = 1;
  s.Duplex = 1;
  s.Deskew = true;
  s.Barcodes = {symbology: ['Code 39']};
  set(scans[0].settings);
}
watch(a, 'a', 'Long Duplex', [{pages: 10, settings: {}}, {pages: 2, settings: {Duplex: 0, MaxPages: 2}}]);
watch(b, 'b', 'Two Sheets', [{pages: 4, settings: {}}]);
check(a.Scan.Start() && b.Scan.Start(), 'both start');
