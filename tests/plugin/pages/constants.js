// The root's constants, reached through the element as a page does.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
check(p.ReadyState === 4, 'ReadyState ' + p.ReadyState);
check(p.Version === 241, 'Version ' + p.Version);
check(JSON.stringify(p.FullVersion) === '[1,141,1,0]', 'FullVersion ' + JSON.stringify(p.FullVersion));
p.SymmetricEncryptionKey = 'AAECAwQFBgcICQoLDA0ODw==';
check(p.SymmetricEncryptionKey === 'write-only', 'key reads write-only');
check(p.ImageCount === 0, 'no images');
check(typeof p.Scan === 'object' && typeof p.Tiff === 'object' && typeof p.Jpeg === 'object' &&
      typeof p.LocalFile === 'object', 'four children');
check(p.Scan === p.Scan, 'one scan object');
p.AppTitle = 'Test Page';
check(p.AppTitle === 'Test Page', 'AppTitle');
p.AppTitle = 'Another Title';  // logged, never a box
check(p.AppTitle === 'Another Title', 'AppTitle changed');
p.ClientLog('%s%s%n line from the page');
var m = p.Localization;
check(m.importFilesPrompt === 'Choose Files to Import', 'default map');
var threw = '';
try { p.Version = 5; } catch (e) { threw = e.message; }
check(threw !== '', 'Version is read-only');
host.done(0);
