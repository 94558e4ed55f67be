// What two virtual scanners support. "Values Scanner": brightness 0..255
// step 1 rescaled to the nominal scale (1 x 2000 / 255 + 0.5 = 8), contrast a
// single value (step 0), resolutions an enumeration, orientation unreadable
// ([0]), three paper sizes. "Range Scanner": a duplex feeder whose
// resolutions are a range and whose brightness is already on the nominal
// scale. "Caller Scanner": nothing of brightness, contrast, resolutions,
// threshold, pixel types or paper sizes to read, so only the keys always
// there, with empty lists; landscape only. A source that does not open: a
// scan error and an empty object.
var p = document.getElementById('plugin');
var s = p.Scan;
var errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });

var common = {
  patchCodes: ['true', 'false'],
  showProgress: ['true', 'false'],
  showScannerUI: ['true', 'false'],
};
// The keys in the order the page meets them.
var order = ['brightness', 'contrast', 'dpi', 'duplex', 'feeder', 'orientation', 'paperSize', 'patchCodes',
             'pixelType', 'showProgress', 'showScannerUI', 'threshold'];
function expect(v, wanted, what) {
  for (var k in common) wanted[k] = common[k];
  var keys = Object.keys(v);
  check(json(keys) === json(order.filter(function (k) { return k in wanted; })), what + ' keys: ' + json(keys));
  for (var k in wanted) check(json(v[k]) === json(wanted[k]), what + ' ' + k + ': ' + json(v[k]));
}

s.Source = 'Values Scanner';
s.GetSupportedValues(function (v) {
  expect(v, {
    brightness: {max: 1000, min: -1000, step: 8},
    contrast: {max: 1000, min: -1000, step: 0},
    dpi: [100, 200, 300],
    duplex: [0],
    feeder: [0],
    orientation: [0],
    paperSize: [0, 1, 3],
    pixelType: [0, 1, 2],
    threshold: {max: 255, min: 0, step: 1},
  }, 'Values Scanner');
  s.Source = 'Range Scanner';
  s.GetSupportedValues(function (v) {
    check(json(v.dpi) === json({max: 600, min: 50, step: 50}), 'a range of resolutions: ' + json(v.dpi));
    check(json(v.brightness) === json({max: 1000, min: -1000, step: 1}), 'nominal brightness: ' + json(v.brightness));
    check(json(v.duplex) === '[0,1]', 'duplex: ' + json(v.duplex));
    check(v.feeder.indexOf(1) >= 0, 'a feeder: ' + json(v.feeder));
    check(json(v.orientation) === '[0,1]', 'portrait and landscape: ' + json(v.orientation));
    s.Source = 'Caller Scanner';
    s.GetSupportedValues(function (v) {
      expect(v, {duplex: [0], feeder: [0], orientation: [1], paperSize: [], pixelType: []}, 'Caller Scanner');
      check(json(errors) === '[]', 'no scan error: ' + json(errors));
      s.Source = 'No Such Scanner';
      s.GetSupportedValues(function (v) {
        check(json(v) === '{}', 'an empty object: ' + json(v));
        check(errors.length === 1, 'one scan error: ' + json(errors));
        host.done(0);
      });
    });
  });
});
