// A script function called from a worker thread runs later on the browser
// thread, after the call that handed it over has returned.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }

var returned = false;
var calls = 0;
plugin.callBackFromWorker(function (value, from) {
  check(returned, 'called after the method returned');
  check(value.n === 42 && from === 'worker', 'arguments arrive');
  check(plugin.onBrowserThread(), 'runs on the browser thread');
  if (++calls === 2) host.done(0);
}, {n: 42});
plugin.callBackFromWorker(function (value) {
  check(value.n === 42, 'second callback');
  if (++calls === 2) host.done(0);
}, {n: 42});
returned = true;
