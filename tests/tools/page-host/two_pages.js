// Two embeddings of one module: each has its own plug-in object, root object,
// window and events; destroying one leaves the other working.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
function message(f) {
  try { f(); } catch (e) { return e.message; }
  return '';
}

var a = document.getElementById('plugin'), b = document.getElementById('plugin2');
check(a && b && a !== b, 'two scripting objects');
check(a.windowHandle === host.windowHandle('plugin') && b.windowHandle === host.windowHandle('plugin2'),
      'each plug-in has the window it was given');
check(a.windowHandle !== b.windowHandle, 'two windows');
check(a.browserWindow === host.browserWindow() && b.browserWindow === a.browserWindow && a.browserWindow !== null,
      'one browser window');
check(a.windowInBrowser && b.windowInBrowser, 'plug-in windows are children of the browser window');
check(JSON.stringify(a.windowEvents) === '[1,0]', 'one attach event: ' + JSON.stringify(a.windowEvents));
a.count = 1;
b.count = 2;
check(a.count === 1 && b.count === 2, 'separate state');

var heardA = 0, heardB = 0;
a.addEventListener('imageacquired', function () { heardA++; });
b.addEventListener('imageacquired', function () { heardB++; });
b.addEventListener('acquiredone', function () {
  check(heardB === 5 && heardA === 0, 'events stay with their page: ' + heardA + ' ' + heardB);
  host.destroyPlugin('plugin');
  check(message(function () { a.add(1, 1); }) === 'The object is no longer valid', 'first page gone');
  check(b.add(1, 1) === 2, 'second page still works');
  b.callBackFromWorker(function (v) {
    check(v === 'still here', 'callbacks of the second page');
    host.done(0);
  }, 'still here');
});
b.fireEventsFromWorker(5);
