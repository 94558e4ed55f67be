// The source's settings dialog: OK gives {complete: true}, Cancel
// {complete: false}; a source that does not open, and one that cannot show
// its dialog, give a scan error and {complete: false}; a source that answers
// only through the TWAIN 2 callback ends its dialog too.
var p = document.getElementById('plugin');
var s = p.Scan;
var errors = [], answers = [];
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
var sources = ['Values Scanner', 'Range Scanner', 'No Such Scanner', 'Caller Scanner', 'Dialogless Scanner'];
function answered(v) {
  answers.push(v);
  if (answers.length < sources.length) return;
  check(json(answers) ===
            json([{complete: true}, {complete: false}, {complete: false}, {complete: true}, {complete: false}]),
        json(answers));
  check(errors.length === 2, 'a scan error for the source that does not open and the dialog not shown: ' +
        json(errors));
  host.done(0);
}
sources.forEach(function (name) {
  s.Source = name;
  s.ShowSettingsDialog(answered);
});
