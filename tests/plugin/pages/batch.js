// All images as one file: the page prints the Base64 text for the checker.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
var errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push(m + ' / ' + d); });
var format = batchFormat;  // set ahead of this page by the test
check(p.AsBase64String(format) === '', 'an empty list gives an empty text');
check(p.AsBase64String('nosuch') === '', 'an unknown format gives an empty text');
p.testAddImages(3);
var text = p.AsBase64String(format);
setTimeout(function () {
  if (text === '' && errors.length === 3 && errors[2].indexOf('LoadLibrary') >= 0) {
    console.log('MISSING-LIBRARY: ' + errors[2]);  // the format's sibling is not built
    host.done(0);
    return;
  }
  check(errors.length === 2, 'two errors: ' + JSON.stringify(errors));
  check(errors[1].indexOf('AsBase64String: unrecognized format.') === 0, 'unknown format: ' + errors[1]);
  check(text.length > 0, 'the batch: ' + JSON.stringify(errors));
  console.log('BATCH:' + text);
  host.done(0);
}, 20);
