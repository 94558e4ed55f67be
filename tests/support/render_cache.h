// Fixtures that other programs render (zint, ImageMagick), made once per
// test program: a render is keyed by its command, so the cases of a table
// that ask for the same symbol or page share one run of the tool. The files
// live in the program's scratch folder (ProcessScratchDir), removed when the
// program exits.
//
//   RenderedFile   the file a command writes, the command run once
//   RenderedPnm    the same for a command writing PGM or PPM, read once
#pragma once

#include <string>

#include "support/page_render.h"

namespace testsupport {

// The file that command writes where "{out}" stands in it (a new name in
// the program's scratch folder, ending in extension). The command runs the
// first time it is asked for; later asks give the same file. Empty when the
// command failed (a later ask runs it again).
std::string RenderedFile(const std::string& command, const std::string& extension);

// The image a command writes as 8-bit PGM or PPM ("{out}" as above, with
// the format named, as in pgm:{out}: ImageMagick's own choice for a
// two-level image is PBM), read once; null when the command failed or wrote
// no such file. The page stays while the program runs.
const Page* RenderedPnm(const std::string& command);

}  // namespace testsupport
