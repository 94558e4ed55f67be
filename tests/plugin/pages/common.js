// Put before every scan and import page script (the import runner puts the
// globals `folder` and `files` first): a failed check ends the page with
// status 1 at once, also inside an event handler.
function check(cond, what) {
  if (cond) return;
  console.log('failed: ' + what);
  host.done(1);
  throw new Error('failed: ' + what);
}
function json(v) { return JSON.stringify(v); }
