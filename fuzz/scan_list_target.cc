// Arbitrary bytes as the analyser's scan list, over a small fixed database.
#include <string>
#include <string_view>

#include "analyser/meldrake.h"
#include "fuzz/fixed_database.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace kvx_fuzz {

int FuzzScanList(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("scan-list");
  scratch.Reset();
  PutFixedDatabase(scratch);
  const std::string data_before = scratch.Read("FILENBR.DAT");
  const std::string index_before = scratch.Read("FILENBR.IDX");
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  scratch.Write("OKDATA.DAT", list);

  const int code = RunConfined(meldrake::Main, {"-D05/01/1990"}, scratch.path());
  // No scan list, however damaged, is a reason to stop.
  if (code != 0) {
    Finding("meldrake ended with code " + std::to_string(code) + " on a scan list");
  }
  // The analyser only reads the database.
  if (scratch.Read("FILENBR.DAT") != data_before || scratch.Read("FILENBR.IDX") != index_before) {
    Finding("meldrake changed the count database");
  }
  if (scratch.Read("OKDATA.DAT") != list) {
    Finding("meldrake changed its scan list");
  }
  return 0;
}

}  // namespace kvx_fuzz
