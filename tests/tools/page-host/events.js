// Events fired on a worker thread reach every kind of listener in order, on
// the browser thread; a removed listener hears nothing more.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }

var p = plugin;
var N = 200;
var seen = {listener: [], attached: [], handler: [], removed: 0};
function listener(i, img) {
  check(img.index === i, 'event object matches');
  check(p.onBrowserThread(), 'listener runs on the browser thread');
  seen.listener.push(i);
}
function removed() { seen.removed++; }
p.addEventListener('imageacquired', listener, false);
p.addEventListener('imageacquired', listener, false);  // once only
p.addEventListener('imageacquired', removed, false);
p.removeEventListener('imageacquired', removed, false);
p.attachEvent('onimageacquired', function (i) { seen.attached.push(i); });
p.onimageacquired = function (i) { seen.handler.push(i); };
check(typeof p.onimageacquired === 'function', 'handler property reads back');

p.addEventListener('acquiredone', function () {
  ['listener', 'attached', 'handler'].forEach(function (k) {
    check(seen[k].length === N, k + ' heard every event: ' + seen[k].length);
    for (var i = 0; i < N; ++i) check(seen[k][i] === i, k + ' in order at ' + i);
  });
  check(seen.removed === 0, 'removed listener not called');
  p.onimageacquired = null;
  check(p.onimageacquired == null, 'handler cleared');
  host.done(0);
});
p.fireEventsFromWorker(N);
