// An uncaught error at the top level is reported and the page goes on: its
// timer still runs and ends the page, and the error keeps the exit status
// non-zero.
setTimeout(function () {
  console.log('the timer ran after the error');
  host.done(0);
}, 10);
undefinedAtTopLevel();  // line 8
