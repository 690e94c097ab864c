/*
 * Derives the blank-filled .ARC key from a .ZIP name: "FOO.ZIP" gives "FOO.ARC" and five blanks.
 */
#include "common/arc_key.h"

#include <string>
#include <string_view>

#include "platform/strkit.h"

namespace common {

FILENAMEKEY ArcKey(const FILENAMEKEY& name) {
  // Only upper case matches.
  const std::size_t zip = name.view().find(".ZIP");
  if (zip == std::string_view::npos) {
    return FILENAMEKEY();
  }
  const std::string arc = std::string(name.view().substr(0, zip)) + ".ARC";
  return FILENAMEKEY(platform::PADLEFT(arc, 12, ' '));
}

}  // namespace common
