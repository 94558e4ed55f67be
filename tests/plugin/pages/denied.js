// A page of an origin the setting does not list: its root answers nothing but
// the error naming the setting.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
function message(f) {
  try { f(); } catch (e) { return e.message; }
  return '';
}
var p = document.getElementById('plugin');
var m = message(function () { return p.Version; });
check(m.indexOf('allowed-domains') >= 0 && m.indexOf('https://evil.test') >= 0, 'refusal names origin and setting: ' + m);
check(message(function () { p.AcquireSingleImage(); }) === m, 'methods refused');
check(message(function () { p.AppTitle = 'x'; }) === m, 'writes refused');
check(message(function () { p.addEventListener('scanerror', function () {}); }) === m, 'events refused');
host.done(0);
