// The image list: DeletePage from either end and out of range, DeleteImage of
// an image already removed, Clear.
function check(cond, what) { if (!cond) throw new Error('failed: ' + what); }
var p = document.getElementById('plugin');
var errors = 0;
p.addEventListener('scanerror', function () { errors++; });
function widths() {
  var w = [];
  for (var i = 0; i < p.ImageCount; ++i) w.push(p.Image(i).Width);
  return JSON.stringify(w);
}
check(p.testAddImages(5) === 5, 'five pages');
check(widths() === '[10,20,30,40,50]', 'in order ' + widths());
p.DeletePage(-1);
check(widths() === '[10,20,30,40]', '-1 removes the last ' + widths());
p.DeletePage(-4);
check(widths() === '[20,30,40]', '-count removes the first ' + widths());
p.DeletePage(3);
check(widths() === '[20,30,40]', 'count removes nothing ' + widths());
p.DeletePage(-2147483648);  // -2147483648 mod 3 is 1: one step, not 2^31
check(widths() === '[20,40]', 'smallest int ' + widths());
var first = p.Image(0);
p.DeletePage(0);
check(p.ImageCount === 1 && first.Width === 20, 'a removed image lives while the page holds it');
p.DeleteImage(first);
check(first.Width === 0, 'DeleteImage of a removed image still frees its bitmap');
var last = p.Image(0);
p.DeleteImage(last);
check(p.ImageCount === 0 && last.Width === 0, 'DeleteImage removes and frees');
p.testAddImages(2);
p.Clear();
check(p.ImageCount === 0, 'Clear empties the list');
setTimeout(function () {
  check(errors === 0, 'no error events: ' + errors);
  host.done(0);
}, 20);
