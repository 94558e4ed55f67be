// Abort in the handler of the first imported page: the import ends with
// "onacquirefailed" and the user-cancel translation, without a scan error,
// and the pages after the abort are not announced.
var p = document.getElementById('plugin');
var s = p.Scan;
var errors = [], images = 0;
p.Localization = {userCancel: 'Cancelled by you'};
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
p.addEventListener('imageacquired', function (index, image) {
  images++;
  if (images === 1) check(s.Abort() === true, 'Abort');
});
p.addEventListener('acquiredone', function () { check(false, 'an aborted import ends well'); });
p.addEventListener('acquirefailed', function (m) {
  check(m === 'Cancelled by you', 'cancelled: ' + m);
  check(json(errors) === '[]', 'no scan error: ' + json(errors));
  check(images < 4, 'the import stopped: ' + images);
  host.done(0);
});
p.testAnswerFileDialog([files.tiff, files.jpeg, files.tiff]);
s.ImportFiles();
