// A scan stuck in each way a device can stick, aborted by the page, is
// followed by a good scan of another source that delivers all its pages:
// the abort steps the session back (the stuck source disabled and closed),
// whatever state the source was left in.
//   "Lost Ready":   the source goes to its transfer-ready state, but the
//                   event that says so never arrives;
//   "Never Finish": memory transfers whose strips never carry a row;
//   "Jam Feeder":   a paper jam at the second page, aborted from the page's
//                   scan error handler;
//   "Stuck Source": refuses to be disabled at all: the session lets go of
//                   the source manager, and the next scan loads it again.
var p = document.getElementById('plugin');
var s = p.Scan;
p.Localization = {userCancel: 'Cancelled by the user', paperJam: 'Paper jam'};
var plan = [
  {source: 'Lost Ready', abort: 'enabled'},
  {source: 'Two Sheets', pages: 4},
  {source: 'Never Finish', abort: 'strips'},
  {source: 'Two Sheets', pages: 4},
  {source: 'Jam Feeder', abort: 'error'},
  {source: 'Two Sheets', pages: 4},
  {source: 'Stuck Source', abort: 'enabled'},
  {source: 'Two Sheets', pages: 4}
];
var step = -1, pages = 0, errors = [], timer = null;
function current() { return plan[step]; }
p.addEventListener('scanerror', function (m, d) {
  errors.push(m);
  if (current().abort === 'error') check(s.Abort() === true, 'Abort from the error handler');
});
p.addEventListener('imageacquired', function (index, image) {
  pages++;
  check(image.Width > 0, 'size');
  p.DeleteImage(image);
});
function ended(ok, how) {
  var c = current();
  if (timer !== null) clearInterval(timer), timer = null;
  if (c.abort) {
    check(!ok, c.source + ': an aborted scan does not end well');
    var want = c.abort === 'error' ? 'Paper jam' : 'Cancelled by the user';
    check(how === want, c.source + ': the failure: ' + how);
  } else {
    check(ok, c.source + ' after the abort ends well: ' + how + ' ' + json(errors));
    check(pages === c.pages, c.source + ': every page: ' + pages);
    check(errors.length === 0, c.source + ': no scan error: ' + json(errors));
    // The stuck source before this one was closed, unless it refused.
    var stuck = plan[step - 1].source;
    var closes = p.testTraceCount('MSG_CLOSEDS ProductName="' + stuck + '" => TWRC_SUCCESS');
    check(closes === (stuck === 'Stuck Source' ? 0 : 1), stuck + ' closed: ' + closes);
  }
  next();
}
p.addEventListener('acquiredone', function () { ended(true, 'done'); });
p.addEventListener('acquirefailed', function (m) { ended(false, m); });
function next() {
  if (++step === plan.length) return host.done(0);
  var c = current();
  pages = 0, errors = [];
  s.Source = c.source;
  s.UseUI = false;
  s.Feeder = 1;
  s.Duplex = c.source === 'Two Sheets' ? 1 : 0;
  check(s.Start() === true, c.source + ': Start');
  if (c.abort === 'enabled' || c.abort === 'strips') {
    var mark = c.abort === 'enabled' ? '"' + c.source + '" DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS'
                                     : '"' + c.source + '" DG_IMAGE DAT_IMAGEMEMXFER';
    var seen = p.testTraceCount(mark);
    timer = setInterval(function () {
      if (p.testTraceCount(mark) === seen) return;
      clearInterval(timer), timer = null;
      // Let the scan settle into its wait before the abort.
      setTimeout(function () { check(s.Abort() === true, c.source + ': Abort'); }, 200);
    }, 5);
  }
}
next();
