// Abort in mid-batch: no page fires after it, "onacquirefailed" carries the
// page's translation of the user cancel, and the next Start opens the source
// again and scans the whole batch.
var p = document.getElementById('plugin');
var s = p.Scan;
var run = 0, counts = [0, 0], errors = [];
p.Localization = {userCancel: 'Cancelled by the user'};
p.addEventListener('scanerror', function (m, d) { errors.push(m + ' / ' + d); });
p.addEventListener('imageacquired', function (index, image) {
  counts[run]++;
  // Abort before the page is taken: the next page waits for it and is never
  // fired.
  if (run === 0) check(s.Abort() === true, 'Abort answers true');
  check(image.Width > 0, 'size');
});
p.addEventListener('acquirefailed', function (m) {
  check(run === 0, 'only the aborted run fails');
  check(m === 'Cancelled by the user', 'the translation: ' + m);
  check(counts[0] === 1, 'no page after the abort: ' + counts[0]);
  run = 1;
  check(s.Start() === true, 'Start again');
});
p.addEventListener('acquiredone', function () {
  check(run === 1, 'the second run ends well');
  // The aborted run closed the source, although the page started again from
  // its failure handler; this run opened it again.
  check(p.testTraceCount('MSG_CLOSEDS') === 1 && p.testTraceCount('MSG_OPENDS') === 2,
        'the source reopened: ' + p.testTraceCount('MSG_CLOSEDS') + ' ' + p.testTraceCount('MSG_OPENDS'));
  check(counts[1] === 10, 'the whole batch: ' + counts[1]);
  check(errors.length === 0, 'no scan errors: ' + JSON.stringify(errors));
  host.done(0);
});
s.Source = 'Long Duplex';
s.UseUI = false;
s.Feeder = 1;
s.Duplex = 1;
check(s.Start() === true, 'Start');
