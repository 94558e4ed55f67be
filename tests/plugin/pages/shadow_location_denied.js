// Script above the plug-in's element replaces window.location with an address
// the setting does not list; the document origin the browser gives still holds.
window.location = {href: 'https://evil.test/scan.html'};
