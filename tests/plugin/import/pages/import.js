// After a scan of one page, a PDF and a two-page TIFF chosen together: the
// PDF arrives as one file-backed image, then each TIFF page as a bitmap
// image, then "onacquiredone"; none of them joins the root's image list,
// which keeps the scanned page. The dialog's title is the product's name and
// the page's prompt.
var p = document.getElementById('plugin');
var s = p.Scan;
var images = [], errors = [], scanned = false;
p.Localization = {importFilesPrompt: 'Select your private key'};
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
p.addEventListener('imageacquired', function (index, image) {
  check(index === -1, 'index -1: ' + index);
  var name = image.Filename;  // takes the image
  if (!scanned) return;
  images.push(images.length === 0 ? [name] : [name, image.Width, image.Height]);
});
p.addEventListener('acquirefailed', function (m) { check(false, 'the import fails: ' + m + ' ' + json(errors)); });
p.addEventListener('acquiredone', function () {
  if (!scanned) {
    scanned = true;
    check(p.ImageCount === 1, 'the scanned page: ' + p.ImageCount);
    p.testAnswerFileDialog([files.pdf, files.tiff]);
    check(s.ImportFiles() === true, 'ImportFiles');
    return;
  }
  check(json(errors) === '[]', 'no scan error: ' + json(errors));
  check(json(images) === json([['letter.pdf'], ['', 120, 90], ['', 60, 40]]), 'three images: ' + json(images));
  check(p.ImageCount === 1, 'the image list keeps the scanned page only: ' + p.ImageCount);
  var d = p.testLastFileDialog();
  check(d.title === 'Tessivane - Select your private key', 'title: ' + d.title);
  check(d.flags === 0x81a00, 'flags: ' + d.flags);
  check(d.filterIndex === 1, 'first filter: ' + d.filterIndex);
  check(d.filters.length === 7 &&
        d.filters[0] === 'Importable Files|*.bmp;*.gif;*.jpeg;*.jpg;*.pdf;*.png;*.tif;*.tiff' &&
        d.filters[6] === 'TIFF Files (*.tiff,*.tif)|*.tiff;*.tif', 'filters: ' + json(d.filters));
  host.done(0);
});
s.Source = 'Range Scanner';
s.UseUI = false;
s.Feeder = 1;
check(s.Start() === true, 'Start');
