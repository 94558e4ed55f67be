// Methods, properties, attributes and object identity through the page host.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
function throws(f, text) {
  try { f(); } catch (e) { return text === undefined || String(e).indexOf(text) >= 0; }
  return false;
}

var p = document.getElementById('plugin');
check(p !== null, 'element found');
check(p === document.getElementById('plugin') && p === plugin, 'one object for the element');
check(p.self === p, 'the object returned by a property is the same wrapper');
check(p.child() === p.child(), 'the same child each time');
check(p.makeChild(1) !== p.makeChild(1), 'new children differ');

check(p.add(2, 3) === 5, 'method');
check(typeof p.add === 'function', 'methods are functions');
check(throws(function () { p.Add(1, 2); }), 'names are case-sensitive');
check(String(p) === '<JSAPI-Auto Javascript Object>', 'toString');

check(p.count === 0, 'property start');
p.count = 7;
check(p.count === 7, 'property set');
p.count = '8';
check(p.count === 8, 'property converted on set');
check(throws(function () { p.count = 'many'; }, 'Invalid value'), 'bad value refused');
check(p.name === 'demo', 'read-only property');
check(throws(function () { p.name = 'x'; }, 'read-only'), 'read-only refused');
check(p.sheetNo === 3 && throws(function () { p.sheetNo = 4; }, 'read-only'), 'read-only attribute');
p.expando = 'mine';
check(p.expando === 'mine', 'a page value kept as an attribute');
check(p.missing === undefined, 'unknown property is undefined');
check('add' in p && 'count' in p && !('nothing' in p), 'in operator');
var names = Object.getOwnPropertyNames(p);
check(names.indexOf('add') >= 0 && names.indexOf('sheetNo') >= 0 && names.indexOf('addEventListener') >= 0,
      'member names enumerated');
// Object.keys and for-in list the members too, as browsers list them.
var keys = Object.keys(p), seen = [];
for (var k in p) seen.push(k);
check(keys.length === names.length && keys.indexOf('add') >= 0 && keys.indexOf('count') >= 0, 'Object.keys: ' + keys);
check(seen.length === names.length && seen.indexOf('sheetNo') >= 0 && seen.indexOf('expando') >= 0, 'for-in: ' + seen);

check(p.childIndex(p.makeChild(9)) === 9, 'own object of the right class accepted');
check(throws(function () { p.childIndex(p); }, 'expected class'), 'own object of another class refused');
check(throws(function () { p.childIndex({}); }), 'plain object refused as own object');

var kept = function (x) { return x * 2; };
p.keepFunction(kept);
check(p.callKept(21) === 42, 'a kept script function called back synchronously');
check(p.windowHas('document') && !p.windowHas('noSuchGlobal'), 'the window object');
check(p.browserWindow === null && p.windowHandle === null, 'no windows without --window');

// A worker that calls a page function directly is refused before any browser
// call is made (the host would report one from the wrong thread).
p.addEventListener('workerresult', function (result) {
  check(result === 'Script objects are used on the browser thread only', 'worker call refused: ' + result);
  p.addEventListener('attributesadded', function (n) {
    check(n === 100, 'attribute count');
    for (var i = 0; i < n; ++i) check(p['attr' + i] === i, 'attribute ' + i);
    host.done(0);
  });
  p.addAttributesFromWorker(100);
});
p.callKeptFromWorker();
