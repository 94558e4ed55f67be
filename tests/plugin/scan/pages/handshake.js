// The hand-shake: a handler that reads the page's size, or hands the page to
// the root's ImageReceived, lets the next page fire at once; one that only
// encodes the page and reads an attribute leaves the page pending, and every
// later page waits for the time limit. A pending page of an earlier run
// touched late releases nothing in the next run.
var p = document.getElementById('plugin');
var s = p.Scan;
var limit = 1200;
var run = 0, times = [], older = null, handler = null;
p.testSetReceivedTimeout(limit);
p.addEventListener('acquirefailed', function (m) { throw new Error('acquire failed: ' + m); });
p.addEventListener('imageacquired', function (index, image) {
  times[run].push(Date.now());
  handler(image);
});
function gaps(list) {
  var out = [];
  for (var i = 1; i < list.length; ++i) out.push(list[i] - list[i - 1]);
  return out;
}
var runs = [
  function (image) { check(image.Width > 0, 'size'); },
  function (image) {
    // Encoding the page or reading an attribute does not take it.
    check(image.front === 1 || image.front === 0, 'side');
    check(image.AsBase64String('bmp').length > 0, 'encoded');
    older = image;
  },
  function (image) {
    if (times[run].length === 1) {
      check(p.testPendingEvents() === 1, 'the new run counts its own page only');
      check(older.Width > 0, 'a page of the last run');
      check(p.testPendingEvents() === 1, 'a late touch releases nothing');
    }
    check(image.Height > 0, 'size');
  },
  // Handing the page to the root's ImageReceived takes it too.
  function (image) { p.ImageReceived(image); },
];
p.addEventListener('acquiredone', function () {
  var g = gaps(times[run]);
  check(times[run].length === 4, 'four pages in run ' + run + ': ' + times[run].length);
  for (var i = 0; i < g.length; ++i) {
    if (run === 1) check(g[i] >= limit - 100, 'run 1 waits the limit: ' + JSON.stringify(g));
    else check(g[i] < limit - 300, 'run ' + run + ' goes on at once: ' + JSON.stringify(g));
  }
  if (++run === runs.length) { host.done(0); return; }
  start();
});
function start() {
  times[run] = [];
  handler = runs[run];
  check(s.Start() === true, 'Start');
}
s.Source = 'Two Sheets';
s.UseUI = false;
s.Feeder = 1;
s.Duplex = 1;
start();
