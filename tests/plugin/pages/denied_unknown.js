// A page without an address (the browser gives no location) is refused too.
var p = document.getElementById('plugin');
var m = '';
try { p.ImageCount; } catch (e) { m = e.message; }
if (m.indexOf('allowed-domains') < 0) throw new Error('failed: refused without an address: ' + m);
host.done(0);
