// URL download: image names that begin with "http:", "https:" or "ftp:" are
// downloaded into memory and their pages loaded from there.
//
//   Loading:   LoadWYXCurl
//   Download:  DibArrayFromURL
//   Settings:  SetDownloadSizeLimit, DownloadSizeLimit
//   Tests:     SetDownloadMemoryLimitForTests
//
// The download library is libcurl: a "WYXCurl.dll" sibling beside the module
// when there is one, else libcurl under its own name. Each transfer allows
// only http, https and ftp (redirects too, at most 5 of them), verifies TLS
// peers and host names, gives up on a connection that takes longer than 30
// seconds or a transfer slower than 1 byte/s for 60 seconds, and refuses
// bodies above the size limit (256 MB unless set). The log shows the address
// without user name, password, query or fragment, and never the body.
//
// Addresses reach this path only from a user's dialog or the library's own
// names, never from page script.
#pragma once

#include "scanlib/dib/dib.h"

#include <cstddef>

bool LoadWYXCurl();

// Pages first, first + 1, ... (at most count) of the document at the address
// into the array: the number loaded, 0 when nothing was loaded without an
// error, or -1 when an error was recorded (the pages loaded before a failing
// page stay in the array and belong to the caller).
int DibArrayFromURL(const char* url, HDIB* array, int first, int count);

// The largest body a download accepts, in bytes.
void SetDownloadSizeLimit(size_t bytes);
size_t DownloadSizeLimit();

// The download buffer fails to grow beyond this many bytes, as when memory
// runs out (0: no such limit).
void SetDownloadMemoryLimitForTests(size_t bytes);

// The address as it may be logged: without user information, query or
// fragment.
const char* RedactedUrl(const char* url, char* out, size_t size);
