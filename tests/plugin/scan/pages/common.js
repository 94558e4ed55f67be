// Put before every scan page script: a failed check ends the page with
// status 1 at once, also inside an event handler.
function check(cond, what) {
  if (cond) return;
  console.log('failed: ' + what);
  host.done(1);
  throw new Error('failed: ' + what);
}
