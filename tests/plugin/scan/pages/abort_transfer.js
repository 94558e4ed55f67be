// Abort in mid-transfer: once the first page's strips flow the page aborts;
// the transfer ends at the next strip and the scan fails as the user's
// cancel, not as a device failure, without a page or a scan error.
var p = document.getElementById('plugin');
var s = p.Scan;
var pages = 0, errors = [];
p.Localization = {userCancel: 'Cancelled by the user'};
p.addEventListener('scanerror', function (m, d) { errors.push(m + ' / ' + d); });
p.addEventListener('imageacquired', function (index, image) { pages++; });
p.addEventListener('acquiredone', function () { check(false, 'an aborted scan ends well'); });
p.addEventListener('acquirefailed', function (m) {
  check(m === 'Cancelled by the user', 'the cancel: ' + m);
  check(pages === 0, 'no page: ' + pages);
  check(errors.length === 0, 'no scan errors: ' + JSON.stringify(errors));
  // 3000 strips make the page; the transfer ended soon after the abort.
  var strips = p.testTraceCount('DAT_IMAGEMEMXFER');
  check(strips < 1000, 'the transfer ended at the abort: ' + strips + ' strips');
  host.done(0);
});
var timer = setInterval(function () {
  if (p.testTraceCount('DAT_IMAGEMEMXFER') === 0) return;
  clearInterval(timer);
  check(s.Abort() === true, 'Abort answers true');
}, 5);
s.Source = 'Slow Strips';
s.UseUI = false;
s.Feeder = 1;
check(s.Start() === true, 'Start');
