// The source's settings dialog: OK gives {complete: true}, Cancel
// {complete: false}; a source that does not open gives a scan error and
// {complete: false}.
var p = document.getElementById('plugin');
var s = p.Scan;
var errors = [], answers = [];
p.addEventListener('scanerror', function (m, d) { errors.push([m, d]); });
function answered(v) {
  answers.push(v);
  if (answers.length < 3) return;
  check(json(answers) === json([{complete: true}, {complete: false}, {complete: false}]), json(answers));
  check(errors.length === 1, 'one scan error, for the source that does not open: ' + json(errors));
  host.done(0);
}
s.Source = 'Values Scanner';
s.ShowSettingsDialog(answered);
s.Source = 'Range Scanner';
s.ShowSettingsDialog(answered);
s.Source = 'No Such Scanner';
s.ShowSettingsDialog(answered);
