// Two embeddings: two plug-in objects with a root each, sharing the module.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var a = document.getElementById('plugin'), b = document.getElementById('plugin2');
check(a && b && a !== b, 'two roots');
check(a.Scan !== b.Scan, 'two scan objects');
a.testAddImages(2);
check(a.ImageCount === 2 && b.ImageCount === 0, 'separate image lists');
a.Localization = {paperJam: 'A'};
check(b.Localization.paperJam === undefined, 'separate maps');
host.destroyPlugin('plugin');
check(b.ImageCount === 0 && b.Version === 241, 'the second page goes on');
host.done(0);
