// The page's status, and a script error reported with its line.
var status = 7;
setTimeout(function () {
  host.done(status);
}, 10);
setTimeout(function () {
  undefinedFunction();  // line 7: reported, the page goes on
}, 0);
