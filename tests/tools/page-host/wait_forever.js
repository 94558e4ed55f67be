// Never ends on its own.
setTimeout(function () {}, 100000);
