// Pieces shared by search, insertion and deletion.
#ifndef KEYFILE_BTREE_INTERNAL_H_
#define KEYFILE_BTREE_INTERNAL_H_

#include <cstdint>
#include <string_view>

#include "keyfile/btree.h"
#include "keyfile/index_file.h"

namespace keyfile {

// <0, 0 or >0 as the entry (K1, DR1) orders before, with or after (K2, DR2);
// data references count only when DUP.
std::int16_t KFCOMPKEYS(std::string_view K1, std::string_view K2, std::int32_t DR1,
                        std::int32_t DR2, bool DUP);
// Cuts the key to KEYL characters.
void KFXKEY(AnyKey& K, std::uint8_t KEYL);
// The descent shared by FindKey and SearchKey; OK on an exact hit.
void KFFINDKEY(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY);

// The binary search over one page: on a hit, item is the item found and
// before is item - 1; otherwise before items order before the entry sought.
struct PageSearch {
  bool hit = false;
  int item = 0;
  int before = 0;
};
PageSearch SearchPage(const INDEXFILE& index, const KFPAGE& page, std::string_view key,
                      std::int32_t data_ref);

}  // namespace keyfile

#endif  // KEYFILE_BTREE_INTERNAL_H_
