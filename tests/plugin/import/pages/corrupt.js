// A corrupt TIFF stops the import: a scan error that names no folder, then
// "onacquirefailed"; the JPEG after it is not imported.
var p = document.getElementById('plugin');
var errors = [], images = 0;
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
p.addEventListener('imageacquired', function () { images++; });
p.addEventListener('acquiredone', function () { check(false, 'a corrupt file ends well'); });
p.addEventListener('acquirefailed', function (m) {
  check(errors.length === 1, 'one scan error: ' + json(errors));
  check(images === 0, 'nothing imported: ' + images);
  var all = json(errors) + m;
  check(all.indexOf('My Documents') < 0 && all.indexOf('/') < 0, 'no folder reaches the page: ' + all);
  host.done(0);
});
p.testAnswerFileDialog([files.corrupt, files.jpeg]);
p.Scan.ImportFiles();
