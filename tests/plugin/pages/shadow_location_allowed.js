// Script above the plug-in's element replaces window.location with an allowed
// address; the plug-in asks the browser for the document origin instead.
window.location = {href: 'https://scan.example.com/scan.html'};
