// A cancelled dialog, a failed dialog and a dialog nobody answers all end as
// "onacquirefailed" with the user-cancel translation and no scan error.
var p = document.getElementById('plugin');
var errors = [], failed = [];
p.Localization = {userCancel: 'Cancelled by you'};
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
p.addEventListener('imageacquired', function () { check(false, 'no image'); });
p.addEventListener('acquiredone', function () { check(false, 'a cancel ends well'); });
p.addEventListener('acquirefailed', function (m) {
  failed.push(m);
  if (failed.length < 3) return;
  check(json(failed) === json(['Cancelled by you', 'Cancelled by you', 'Cancelled by you']), json(failed));
  check(json(errors) === '[]', 'no scan error: ' + json(errors));
  host.done(0);
});
p.testAnswerFileDialog(null);
p.testAnswerFileDialog(0xFFFF);
p.Scan.ImportFiles();
p.Scan.ImportFiles();
p.Scan.ImportFiles();
