// After the plug-in instance is destroyed, its objects give script errors and
// events still queued are dropped.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
function message(f) {
  try { f(); } catch (e) { return e.message; }
  return '';
}

var p = plugin;
var child = p.child();
var heard = 0;
p.addEventListener('imageacquired', function () { heard++; });
p.fireEventsFromWorker(50);
host.destroyPlugin();  // joins the worker: all 50 events were queued, none delivered
check(message(function () { p.add(1, 2); }) === 'The object is no longer valid', 'method of a gone object');
check(message(function () { return p.count; }) === 'The object is no longer valid', 'property of a gone object');
check(message(function () { p.count = 1; }) === 'The object is no longer valid', 'set on a gone object');
check(message(function () { return child.index; }) === 'The object is no longer valid', 'child of a gone page');
setTimeout(function () {
  check(heard === 0, 'queued events dropped: ' + heard);
  host.done(0);
}, 50);
