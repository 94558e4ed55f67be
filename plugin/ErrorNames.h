// The names under which the page's localisation map translates the scanning
// library's error codes.
#pragma once

const char* ErrorNameOf(int code);
