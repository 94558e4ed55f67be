/*
 * Creates the shared link table on first use.
 */
#include "scanlib/library_links.h"

LibraryLinks& Links() {
  // The braces make every entry start null.
  static LibraryLinks links{};
  return links;
}
