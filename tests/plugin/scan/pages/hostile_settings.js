// Engine settings from the page that once read outside the page image (a
// negative step-in of blank-page detection, then of hole detection): each
// scan delivers its pages.
var p = document.getElementById('plugin');
var s = p.Scan;
var settings = [
  '_DoBlankPageDetection__LoadSetting_<PropertyName="CBlkPage.Step_In.Int" Value="-999999999"/>',
  '_DoHoleFill__LoadSetting_<PropertyName="CHoleDet.Step_In.Int" Value="-999999999"/>',
  '_DoHoleFill__LoadSetting_<PropertyName="CHoleDet.Step_In.Int" Value="-300"/>',
];
var scan = 0, pages = 0, errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push(m + ' / ' + d); });
p.addEventListener('imageacquired', function (index, image) {
  check(image.Width > 0 && image.Height > 0, 'the page has a size');
  ++pages;
});
p.addEventListener('acquirefailed', function (m) { throw new Error('acquire failed: ' + m); });
p.addEventListener('acquiredone', function () {
  check(pages === 2, 'scan ' + scan + ' delivers its pages: ' + pages);
  check(errors.length === 0, 'no errors: ' + JSON.stringify(errors));
  if (++scan < settings.length) start();
  else host.done(0);
});
function start() {
  pages = 0;
  s.OzmtSettings = settings[scan];
  check(errors.length === 0, 'the settings are taken: ' + JSON.stringify(errors));
  check(s.Start() === true, 'Start queues the scan');
}
s.Source = 'Two Sheets';
s.UseUI = false;
s.Feeder = 1;
s.DPI = 100;
s.PixelType = 2;
s.MaxPages = 2;
s.ApplyZMT = true;
start();
