// A worker thread makes an image's deliverables (encrypted local files and a
// thumbnail) while the page encodes the same image with options of its own,
// changes the lasting JPEG quality and reads the image.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
var errors = [], rounds = 0;
p.addEventListener('scanerror', function (m, d) { errors.push(d); });
p.SymmetricEncryptionKey = 'bXlfa2V5';
var img = p.testMakeImage(300, 200, 24);
p.testDeliverFromThread(img, 'jpg', 30);
var timer = setInterval(function () {
  check(img.AsBase64String('jpg', {quality: 10 + rounds % 80, jpegCompression: rounds % 2 === 0}).length > 0,
        'encoded');
  p.Jpeg.Quality = 50 + rounds % 40;
  p.Tiff.JpegCompression = rounds % 3 === 0;
  check(img.Width === 300, 'width');
  var t = img.Thumbnail(30, 30);
  check(t !== null && t.Width === 30, 'thumbnail');
  rounds++;
}, 1);
p.addEventListener('acquiredone', function () {
  clearInterval(timer);
  check(/^T.*\.elf$/.test(img.localFile), 'the last local file: ' + img.localFile);
  check(p.LocalFile.List().length === 1, 'one file left: ' + JSON.stringify(p.LocalFile.List()));
  check(p.LocalFile.AsBase64String(img.localFile, 'jpg').length > 0, 'it reads back');
  p.LocalFile.RemoveAll();
  check(errors.length === 0, 'no errors: ' + JSON.stringify(errors));
  check(rounds > 0, 'the page ran ' + rounds + ' rounds');
  console.log('rounds: ' + rounds);
  host.done(0);
});
