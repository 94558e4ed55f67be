// Encrypted local files through two embeddings: one file for two saves of a
// format, round trips with and without transcoding, bad ids, each page's own
// List and RemoveAll, and an image the page keeps after its plug-in is gone.
// The checker decrypts ELF:<id> with OpenSSL and opens FILE:<name>:<text>.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin'), q = document.getElementById('plugin2');
var errors = [];
p.addEventListener('scanerror', function (m, d) { errors.push(d); });
q.addEventListener('scanerror', function (m, d) { errors.push('2:' + d); });
p.SymmetricEncryptionKey = 'bXlfa2V5';  // "my_key"
var local = p.LocalFile;
console.log('FOLDER:' + p.testPersistentFolder());

var img = p.testMakeImage(64, 48, 24);
var tif = img.SaveEncryptedLocalFile('tif');
check(/^T[a-z]*[0-9]+-[0-9]+\.elf$/.test(tif), 'a trusted id: ' + tif);
check(img.saveEncryptedLocal('tif') === tif && img.localFile === tif, 'the same id again');
check(local.List().length === 1, 'one file for two saves: ' + JSON.stringify(local.List()));

var pdfText = img.AsBase64String('pdf');
var pdf = local.FromBase64String(pdfText);
check(pdf.charAt(0) === 'U', 'bytes from the page are untrusted: ' + pdf);
check(local.AsBase64String(pdf, 'pdf') === pdfText, 'the PDF back as it came');
check(local.AsBase64String(pdf) === pdfText, 'without a format as stored');
check(local.AsBase64String(pdf, 'tif') === '', 'no transcoding of an untrusted file');
console.log('FILE:transcoded.jpg:' + local.AsBase64String(tif, 'jpg'));
console.log('FILE:stored.tif:' + local.AsBase64String(tif));

['../x', 'a/b', '', 'T..elf', '/etc/passwd', tif + '/..'].forEach(function (id) {
  check(local.Remove(id) === false, 'Remove(' + id + ')');
});
check(local.AsBase64String('../' + tif) === '', 'a parent reference reads nothing');

var other = q.LocalFile.FromBase64String('b3RoZXIgcGFnZQ==');  // "other page"
check(q.LocalFile.List().length === 1 && q.LocalFile.List()[0] === other, 'the second page sees its own file');
check(local.List().length === 2, 'the first page sees its two files');
local.RemoveAll();
check(local.List().length === 0, 'RemoveAll empties this page\'s files');
check(q.LocalFile.List().length === 1, 'and leaves the other page\'s file');
check(q.LocalFile.AsBase64String(other) === 'b3RoZXIgcGFnZQ==', 'which still reads back');
check(q.LocalFile.Remove(other) === true && q.LocalFile.Remove(other) === false, 'removed once');

// The encoding settings are the process's: one page's are the other's.
p.Jpeg.Quality = 33;
check(q.Jpeg.Quality === 33, 'the second page sees the quality: ' + q.Jpeg.Quality);
q.Tiff.JpegCompression = true;
check(p.Tiff.JpegCompression === true, 'the first page sees the compression');
q.Tiff.JpegCompression = false;

// The id of a file removed since names a new file.
var kept = img.SaveEncryptedLocalFile('tif');
check(kept !== tif && img.localFile === kept && local.List().length === 1, 'written anew: ' + kept);
console.log('ELF:' + kept);

setTimeout(function () {
  var want = ['LocalFile::AsBase64String: cannot transcode untrusted file.', 'ReadFileBytes'];
  check(JSON.stringify(errors) === JSON.stringify(want), JSON.stringify(errors));
  host.destroyPlugin('plugin');
  var refused = 0;
  try { img.Width; } catch (e) { refused++; }
  try { local.List(); } catch (e) { refused++; }
  check(refused === 2, 'objects of a plug-in that is gone refuse the page: ' + refused);
  check(q.LocalFile.List().length === 0, 'the second page goes on');
  host.done(0);
}, 20);
