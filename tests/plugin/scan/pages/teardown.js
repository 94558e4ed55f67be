// A page closes in mid-scan while its pending page holds the scan back: the
// plug-in stops the scan and its thread at once, and the other embedding
// scans the same scanner afterwards.
var a = document.getElementById('plugin'), b = document.getElementById('plugin2');
var first = 0, second = 0, closedAt = 0;
a.addEventListener('imageacquired', function (index, image) {
  // The page is left pending: the scan waits for it.
  if (++first > 1) return;
  var started = Date.now();
  host.destroyPlugin('plugin');
  closedAt = Date.now();
  check(closedAt - started < 3000, 'the plug-in closed without waiting out the scan: ' + (closedAt - started));
  check(b.Scan.Start() === true, 'the other page starts');
});
b.addEventListener('imageacquired', function (index, image) { check(image.Width > 0, 'size'); second++; });
b.addEventListener('acquirefailed', function (m) { check(false, 'the other page failed: ' + m); });
b.addEventListener('acquiredone', function () {
  check(first === 1, 'the closed page got one page: ' + first);
  check(second === 4, 'the other page scans its batch: ' + second);
  host.done(0);
});
[a, b].forEach(function (p) {
  p.Scan.Source = p === a ? 'Long Duplex' : 'Two Sheets';
  p.Scan.UseUI = false;
  p.Scan.Feeder = 1;
  p.Scan.Duplex = 1;
});
check(a.Scan.Start() === true, 'Start');
