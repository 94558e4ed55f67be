// One image in every format, with per-call and lasting options: the page
// prints each file's Base64 text for the checker (FILE:<name>:<text>).
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
var errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push(d); });
var img = p.testMakeImage(64, 48, 24);
function out(name, text) {
  check(text.length > 0, name + ': ' + JSON.stringify(errors));
  console.log('FILE:' + name + ':' + text);
}
['bmp', 'jpg', 'tif', 'png', 'gif', 'dcx', 'pdf'].forEach(function (f) { out('page.' + f, img.AsBase64String(f)); });
out('twin.bmp', img.asBase64String('bmp'));

p.Jpeg.Quality = 75;
p.Tiff.JpegCompression = false;
out('call-jpeg.tif', img.AsBase64String('tif', {jpegCompression: true}));
check(p.Tiff.JpegCompression === false, 'the call left JpegCompression as it was');
out('call-q30.jpg', img.AsBase64String('jpg', {quality: 30}));
check(p.Jpeg.Quality === 75, 'the call left Quality as it was: ' + p.Jpeg.Quality);
out('q75.jpg', img.AsBase64String('jpg'));

p.Tiff.JpegCompression = true;
check(p.Tiff.JpegCompression === true, 'JpegCompression reads back');
out('lasting-jpeg.tif', img.AsBase64String('tif'));
out('call-none.tif', img.AsBase64String('tif', {jpegCompression: false}));
p.Jpeg.Quality = 40;
p.Jpeg.Quality = 0;
p.Jpeg.Quality = 101;
check(p.Jpeg.Quality === 40, 'refused qualities leave 40: ' + p.Jpeg.Quality);
out('q40.jpg', img.AsBase64String('jpg'));
p.Tiff.JpegCompression = false;

check(img.AsBase64String('xyz') === '', 'unknown format');
check(img.Thumbnail(0, 10) === null && img.Thumbnail(10, -1) === null, 'no thumbnail below one pixel');
var t = img.Thumbnail(32, 32);
check(t.Width === 32 && t.Height === 24 && p.ImageCount === 0, 'a thumbnail of 32 x 24 outside the list');
setTimeout(function () {
  check(errors.length === 1 && errors[0] === 'AsBase64String: unrecognized format.', JSON.stringify(errors));
  host.done(0);
}, 20);
