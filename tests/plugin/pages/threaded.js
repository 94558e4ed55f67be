// A worker thread appends pages while the page reads the list and encodes it.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
var N = 150, reads = 0, encodes = 0, errors = [];
p.addEventListener('scanerror', function (m) { errors.push(m); });
p.testAddImagesFromThread(N);
var timer = setInterval(function () {
  var n = p.ImageCount;
  for (var i = 0; i < n; ++i) {
    var img = p.Image(i);
    check(img !== null && img.Width === 10 * (i + 1), 'image ' + i);
    reads++;
  }
  if (n > 0 && p.AsBase64String('tif').length > 0) encodes++;
}, 1);
p.addEventListener('acquiredone', function () {
  clearInterval(timer);
  check(p.ImageCount === N, 'every page arrived: ' + p.ImageCount);
  check(errors.length === 0, 'no errors: ' + JSON.stringify(errors));
  check(reads > 0 && encodes > 0, 'reads ' + reads + ', encodes ' + encodes);
  host.done(0);
});
