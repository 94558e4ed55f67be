// A driver crash fails its scan with the driver-fault error; the next scan
// of another source works without the page listing the sources first. A
// listing inside a scan answers the last listing, or fails with a clear
// error when there was none; one inside the end event answers the list.
var p = document.getElementById('plugin');
var s = p.Scan;
var step = 0, pages = 0, errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push(d); });
function list() {
  try {
    return json(p.InstalledSources);
  } catch (e) {
    return 'error: ' + e.message;
  }
}
p.addEventListener('imageacquired', function (index, image) {
  pages++;
  check(image.Width > 0, 'size');
  if (pages === 1 && step === 0) {
    var l = list();
    check(/^error: .*a scan is running/.test(l), 'no listing before the scan: ' + l);
  }
  if (pages === 1 && step === 2) {
    var l = list();
    check(l.indexOf('"Two Sheets"') >= 0, 'the last listing: ' + l);
  }
});
p.addEventListener('acquiredone', function () {
  check(step === 0 || step === 2, 'scan ' + step + ' ends well');
  check(pages === 4 && errors.length === 0, 'scan ' + step + ': ' + pages + ' pages, ' + json(errors));
  if (step === 2) return host.done(0);
  start(++step, 'Crash Feeder');
});
p.addEventListener('acquirefailed', function (m) {
  check(step === 1, 'only the crash fails: ' + step + ' ' + m);
  check(/Fatal error in TWAIN device driver/.test(m), 'the driver fault: ' + m);
  var l = list();
  check(l.indexOf('"Two Sheets"') >= 0 && l.indexOf('"Crash Feeder"') >= 0, 'the end event lists: ' + l);
  start(++step, 'Two Sheets');
});
function start(n, source) {
  pages = 0, errors = [];
  s.Source = source;
  s.UseUI = false;
  s.Feeder = 1;
  s.Duplex = source === 'Two Sheets' ? 1 : 0;
  check(s.Start() === true, 'Start ' + n);
}
start(0, 'Two Sheets');
