// A data source that is not ours, written to the standard alone
// (tests/scanlib/twain/standard_source.cpp): its two gray pages arrive
// through the scan object in the page host.
var p = document.getElementById('plugin');
var s = p.Scan;
var pages = 0;
p.addEventListener('acquirefailed', function (m) { check(false, 'acquire failed: ' + m); });
p.addEventListener('imageacquired', function (index, image) {
  pages++;
  check(image.Width === 40 && image.Height === 30, 'size: ' + image.Width + ' x ' + image.Height);
});
p.addEventListener('acquiredone', function () {
  check(pages === 2, 'two pages: ' + pages);
  host.done(0);
});
s.Source = 'Standard Source';
s.UseUI = false;
check(s.Start() === true, 'Start');
