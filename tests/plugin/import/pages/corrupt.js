// A corrupt TIFF stops the import: a scan error, then "onacquirefailed"; the
// JPEG after it is not imported. An empty .tif fails the same way, its error
// naming the file by its base name. No folder of the user's reaches the page.
var p = document.getElementById('plugin');
var errors = [], failed = [], images = 0;
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
p.addEventListener('imageacquired', function () { images++; });
p.addEventListener('acquiredone', function () { check(false, 'a corrupt file ends well'); });
p.addEventListener('acquirefailed', function (m) {
  failed.push(m);
  if (failed.length < 2) return;
  check(errors.length === 2, 'one scan error each: ' + json(errors));
  check(images === 0, 'nothing imported: ' + images);
  check(errors[0][0].indexOf('TIFF') >= 0, 'the TIFF reader says why: ' + json(errors[0]));
  check(errors[1][1] === 'Error reading file: empty.tif', 'the empty file by its name: ' + json(errors[1]));
  var all = json(errors) + json(failed);
  check(all.indexOf('My Documents') < 0 && all.indexOf('/') < 0, 'no folder reaches the page: ' + all);
  host.done(0);
});
p.testAnswerFileDialog([files.corrupt, files.jpeg]);
p.testAnswerFileDialog([files.empty]);
p.Scan.ImportFiles();
p.Scan.ImportFiles();
