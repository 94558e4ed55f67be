// Two text files named .doc around a JPEG: one "unsupportedFormatWarning"
// naming the first by its base name only, the JPEG's image, and
// "onacquiredone".
var p = document.getElementById('plugin');
var errors = [], images = [];
p.Localization = {unsupportedFormatWarning: 'Not an image file'};
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
p.addEventListener('imageacquired', function (index, image) { images.push([image.Width, image.Height]); });
p.addEventListener('acquirefailed', function (m) { check(false, 'the import fails: ' + m); });
p.addEventListener('acquiredone', function () {
  check(json(errors) === json([['Not an image file', 'notes.doc']]), 'one warning: ' + json(errors));
  check(json(images) === '[[50,30]]', 'the JPEG: ' + json(images));
  host.done(0);
});
p.testAnswerFileDialog([files.doc, files.jpeg, folder + '/notes.doc']);
p.Scan.ImportFiles();
