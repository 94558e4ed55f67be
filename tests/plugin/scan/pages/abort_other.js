// Two embeddings: the second page starts a scan while the first page's runs,
// so it waits for the scanner, and aborts it while it waits. The first
// page's scan goes on to its end; the second fails as cancelled by the user.
var a = document.getElementById('plugin'), b = document.getElementById('plugin2');
var got = {a: 0, b: 0}, ends = {};
b.Localization = {userCancel: 'Cancelled by the user'};
function end(key, how) {
  ends[key] = how;
  if (!ends.a || !ends.b) return;
  check(ends.a === 'done' && got.a === 10, 'the first page scans its batch: ' + ends.a + ', ' + got.a);
  check(ends.b === 'Cancelled by the user' && got.b === 0, 'the second is cancelled: ' + ends.b + ', ' + got.b);
  host.done(0);
}
[['a', a, 'Long Duplex'], ['b', b, 'Two Sheets']].forEach(function (e) {
  var key = e[0], p = e[1];
  p.addEventListener('imageacquired', function (index, image) {
    check(image.Width > 0, key + ' size');
    got[key]++;
    if (key === 'a' && got.a === 1) {
      // The first page's scan holds the scanner while this page is pending.
      check(b.Scan.Start() === true, 'the second page starts');
      check(b.Scan.Abort() === true, 'the second page aborts');
    }
  });
  p.addEventListener('acquiredone', function () { end(key, 'done'); });
  p.addEventListener('acquirefailed', function (m) { end(key, m); });
  p.Scan.Source = e[2];
  p.Scan.UseUI = false;
  p.Scan.Feeder = 1;
  p.Scan.Duplex = 1;
});
check(a.Scan.Start() === true, 'the first page starts');
