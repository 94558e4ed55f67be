// Two text files named .doc around a JPEG: one "unsupportedFormatWarning"
// naming the first by its base name only, then the JPEG's image, then
// "onacquiredone".
var p = document.getElementById('plugin');
var events = [];
p.Localization = {unsupportedFormatWarning: 'Not an image file'};
p.addEventListener('scanerror', function (m, d) { events.push(['warning', m, d]); });
p.addEventListener('imageacquired', function (index, image) { events.push(['image', image.Width, image.Height]); });
p.addEventListener('acquirefailed', function (m) { check(false, 'the import fails: ' + m); });
p.addEventListener('acquiredone', function () {
  check(json(events) === json([['warning', 'Not an image file', 'notes.doc'], ['image', 50, 30]]),
        'one warning, then the JPEG: ' + json(events));
  host.done(0);
});
p.testAnswerFileDialog([files.doc, files.jpeg, folder + '/notes.doc']);
p.Scan.ImportFiles();
