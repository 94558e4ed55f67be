// Two embeddings scan at the same time from two scanners: each gets its own
// pages, one scan after the other on the process-wide session and engine.
var a = document.getElementById('plugin'), b = document.getElementById('plugin2');
var got = {a: 0, b: 0}, done = {a: false, b: false};
function watch(p, key, source, want) {
  p.addEventListener('imageacquired', function (index, image) {
    check(image.Width > 0, key + ' size');
    got[key]++;
  });
  p.addEventListener('acquirefailed', function (m) { check(false, key + ' failed: ' + m); });
  p.addEventListener('scanerror', function (m, d) { check(false, key + ' error: ' + d); });
  p.addEventListener('acquiredone', function () {
    check(got[key] === want, key + ' pages: ' + got[key]);
    check(p.ImageCount === want, key + ' list: ' + p.ImageCount);
    done[key] = true;
    if (done.a && done.b) host.done(0);
  });
  var s = p.Scan;
  s.Source = source;
  s.UseUI = false;
  s.Feeder = 1;
  s.Duplex = 1;
  s.Deskew = true;
  s.Barcodes = {symbology: ['Code 39']};
}
watch(a, 'a', 'Long Duplex', 10);
watch(b, 'b', 'Two Sheets', 4);
check(a.Scan.Start() && b.Scan.Start(), 'both start');
