// The .ARC name a .ZIP falls back to, as both programs look it up.
#include "common/arc_key.h"

#include <gtest/gtest.h>

#include <utility>

namespace common {
namespace {

TEST(ArcKey, ReplacesTheFirstZipAndFillsTo12) {
  const std::pair<const char*, const char*> cases[] = {
      {"GAMES.ZIP   ", "GAMES.ARC   "},
      {"ABCDEFGH.ZIP", "ABCDEFGH.ARC"},
      {".ZIP        ", ".ARC        "},
      {"A.ZIP.ZIP   ", "A.ARC       "},  // cut at the first one
      {"X.ZIPPED    ", "X.ARC       "},  // not only as the extension
      {"GAMES.zip   ", ""},              // keys are upper case: no match
      {"GAMES.ARC   ", ""},
      {"README      ", ""},
      {"", ""},
  };
  for (const auto& [name, arc] : cases) {
    EXPECT_EQ(ArcKey(FILENAMEKEY(name)).str(), arc) << name;
  }
}

}  // namespace
}  // namespace common
