// A paper jam at the second page: the first page arrives, then a scan error
// with the page's translation of the jam and "onacquirefailed".
var p = document.getElementById('plugin');
var s = p.Scan;
var pages = 0, errors = [];
p.Localization = {paperJam: 'Paper jam'};
p.addEventListener('scanerror', function (m, d) { errors.push(m); });
p.addEventListener('imageacquired', function (index, image) { pages++; check(image.Width > 0, 'size'); });
p.addEventListener('acquiredone', function () { throw new Error('a jam ends well'); });
p.addEventListener('acquirefailed', function (m) {
  check(pages === 1, 'one page before the jam: ' + pages);
  check(JSON.stringify(errors) === '["Paper jam"]', 'the jam as a scan error: ' + JSON.stringify(errors));
  check(m === 'Paper jam', 'the failure names the jam: ' + m);
  host.done(0);
});
s.Source = 'Jam Feeder';
s.UseUI = false;
s.Feeder = 1;
check(s.Start() === true, 'Start');
