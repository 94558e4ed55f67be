// Error events: the library's text without a translation, the page's
// translation with the library's text as detail, and the plug-in's own errors.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
var heard = [];
p.addEventListener('scanerror', function (message, detail) { heard.push([message, detail]); });

var libraryText = p.testLibraryError(76, 'feeder');
check(libraryText.length > 0, 'the library has a text for 76');
p.Localization = {paperJam: 'Papierstau \u2013 bitte pr\u00fcfen'};
p.testLibraryError(76, 'feeder');
var m = p.Localization;
check(m.paperJam === 'Papierstau \u2013 bitte pr\u00fcfen' && m.importFilesPrompt === 'Choose Files to Import',
      'merged map read back');
p.Localization = {};
check(p.Localization.paperJam === m.paperJam, 'an empty map changes nothing');
check(p.Image(-1) === null, 'Image(-1) is null');
p.Localization = {internalError: 'Interner Fehler'};
check(p.Image(0) === null, 'Image(0) of an empty list is null');

setTimeout(function () {
  check(heard.length === 4, 'four error events: ' + JSON.stringify(heard));
  check(heard[0][0] === libraryText && heard[0][1] === libraryText, 'untranslated: ' + JSON.stringify(heard[0]));
  check(heard[1][0] === 'Papierstau \u2013 bitte pr\u00fcfen' && heard[1][1] === libraryText,
        'translated: ' + JSON.stringify(heard[1]));
  check(heard[2][0] === 'get_Image' && heard[2][1] === 'get_Image', 'plug-in error 58: ' + JSON.stringify(heard[2]));
  check(heard[3][0] === 'Interner Fehler' && heard[3][1] === 'get_Image', 'translated 58: ' + JSON.stringify(heard[3]));
  host.done(0);
}, 50);
