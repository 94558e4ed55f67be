// Script values into the plug-in's parameter types, and maps and lists both
// ways: the table of 1.5, "3", true, null, undefined, and argument counts.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
function attempt(f) {
  try { return f(); } catch (e) { return 'refused'; }
}

var p = plugin;
var cases = [
  // value, asInt, asDouble, asBool, asString
  [1.5, 1, 1.5, true, '1.5'],
  ['3', 3, 3, 'refused', '3'],
  [true, 1, 1, true, 'true'],
  [null, 'refused', 'refused', false, 'refused'],
  [undefined, 'refused', 'refused', false, 'refused'],
  [-7, -7, -7, true, '-7'],
  ['', 'refused', 'refused', false, ''],
  ['x1', 'refused', 'refused', 'refused', 'x1'],
  [3e9, 'refused', 3e9, true, '3000000000'],
  [{}, 'refused', 'refused', 'refused', 'refused']
];
cases.forEach(function (c) {
  var v = c[0];
  check(attempt(function () { return p.asInt(v); }) === c[1], 'asInt(' + v + ')');
  check(attempt(function () { return p.asDouble(v); }) === c[2], 'asDouble(' + v + ')');
  check(attempt(function () { return p.asBool(v); }) === c[3], 'asBool(' + v + ')');
  check(attempt(function () { return p.asString(v); }) === c[4], 'asString(' + v + ')');
});

function message(f) {
  try { f(); } catch (e) { return e.message; }
  return '';
}
check(message(function () { p.add(1); }) === 'Too few arguments', 'too few arguments');
check(message(function () { p.add(1, 2, 3); }) === 'Too many arguments', 'too many arguments');
check(message(function () { p.add(1, 'two'); }).indexOf('Invalid argument 2') === 0, 'bad argument named');
check(p.optional(1) === '1:none' && p.optional(1, undefined) === '1:none' && p.optional(1, 'b') === '1:b',
      'optional trailing argument');

// Kinds as the plug-in sees them.
check(p.kindOf(1) === 'int' && p.kindOf(1.5) === 'double' && p.kindOf('s') === 'string', 'scalar kinds');
check(p.kindOf(undefined) === 'undefined' && p.kindOf(null) === 'null' && p.kindOf() === 'undefined', 'empty kinds');
check(p.kindOf([1]) === 'list' && p.kindOf({a: 1}) === 'map', 'copied containers');
check(p.kindOf(function () {}) === 'object' && p.kindOf(p) === 'plugin object', 'objects');
// What an object is decides, not the members it has: a map may hold "length"
// or "call" keys, a function may have its "call" shadowed.
check(p.kindOf({length: 3, a: 1}) === 'map' && p.kindOf({length: 1e9}) === 'map', 'a map with a length key');
check(JSON.stringify(p.echo({length: 3, a: 1})) === '{"a":1,"length":3}', 'a length key is copied as a key');
check(p.kindOf({call: function () {}}) === 'map', 'a map with a call member');
var shadowed = function () {};
shadowed.call = 5;
check(p.kindOf(shadowed) === 'object', 'a function whose call is shadowed');
var sparse = [];
sparse[2] = 'c';
check(JSON.stringify(p.echo(sparse)) === '[null,null,"c"]' && p.kindOf([]) === 'list', 'arrays are lists');

// Round trip: a deep copy comes back as new script objects.
var src = {name: 'scan', dpi: 300, ratio: 0.5, on: true, none: null, list: [1, 'two', [3]], inner: {k: 'v'}};
var back = p.echo(src);
check(back !== src, 'a copy, not the same object');
check(JSON.stringify(back) === JSON.stringify({dpi: 300, inner: {k: 'v'}, list: [1, 'two', [3]], name: 'scan',
                                               none: null, on: true, ratio: 0.5}), 'copied in key order');
check(Array.isArray(p.echo([1, 2])) && p.echo([]).length === 0, 'lists come back as arrays');
check(p.echo('Grüße ✓') === 'Grüße ✓', 'UTF-8 text');
check(p.echo(p) === p, 'own object comes back as the same wrapper');

// A cyclic object and one nested too deeply are refused, not copied forever.
var cyclic = {a: {}};
cyclic.a.back = cyclic;
check(message(function () { p.echo(cyclic); }) === 'Cyclic script object', 'cycle refused');
var deep = {};
for (var i = 0, d = deep; i < 40; ++i) d = d.next = {};
check(message(function () { p.echo(deep); }) === 'Script object nested too deeply', 'depth limit');
var shared = {x: 1};
check(JSON.stringify(p.echo({a: shared, b: shared})) === '{"a":{"x":1},"b":{"x":1}}', 'shared, not cyclic');
host.done(0);
