// The page stack's slots and the page codec, shared by the B-tree code and
// the tests that look inside the stack.
#ifndef KEYFILE_INDEX_FILE_INTERNAL_H_
#define KEYFILE_INDEX_FILE_INTERNAL_H_

#include <cstdint>

#include "keyfile/index_file.h"

namespace keyfile {

struct KFSTACKREC {
  KFPAGE PAGE;
  INDEXFILE* INDEXFPTR = nullptr;  // none = the slot is free
  std::int32_t PAGEREF = 0;
  bool UPDATED = false;
};

// Record size of an index of key length keyl.
inline constexpr std::uint16_t IndexRecordSize(std::uint8_t keyl) {
  return static_cast<std::uint16_t>((keyl + ITEMOVERHEAD) * PAGESIZE + PAGEOVERHEAD);
}

// The packed page of key length keyl: all 76 item slots, keyl + 9 bytes each.
void KFPACK(const KFPAGE& PAGE, std::uint8_t KEYL, std::uint8_t* out);
void KFUNPACK(const std::uint8_t* in, std::uint8_t KEYL, KFPAGE& PAGE);

// Makes slot I the most recently used of engine's page stack.
void KFLAST(Engine& engine, int I);
void STOREINDEXHEADER(INDEXFILE& IDXF);

// Ends through the fatal path reporting the index's file as damaged at that
// page.
[[noreturn]] void FatalIndexDamage(INDEXFILE& index, std::int32_t page_ref);

}  // namespace keyfile

#endif  // KEYFILE_INDEX_FILE_INTERNAL_H_
