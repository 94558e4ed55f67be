// A script function called from a worker thread runs later on the browser
// thread, after the call that handed it over has returned; page objects the
// plug-in lets go of on a worker thread are released later on the browser
// thread (the host reports any release from elsewhere).
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }

plugin.windowHas('document');  // the plug-in keeps the window object from here on
var before = host.liveObjects();
var returned = false;
var calls = 0;
function finished() {
  if (++calls < 2) return;
  var polls = 0;
  var poll = setInterval(function () {
    if (host.liveObjects() === before) {
      clearInterval(poll);
      host.done(0);
    } else if (++polls > 200) {
      clearInterval(poll);
      throw new Error('failed: objects held by the plug-in were not released');
    }
  }, 10);
}
plugin.callBackFromWorker(function (value, from) {
  check(returned, 'called after the method returned');
  check(value.n === 42 && from === 'worker', 'arguments arrive');
  check(plugin.onBrowserThread(), 'runs on the browser thread');
  finished();
}, {n: 42});
plugin.callBackFromWorker(function (value) {
  check(value.n === 42, 'second callback');
  finished();
}, {n: 42});
plugin.dropFromWorker(function () {});
check(host.liveObjects() > before, 'the plug-in holds the page functions');
returned = true;
