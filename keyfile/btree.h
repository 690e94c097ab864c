// Key search, sequential access, insertion and deletion on an index.
#ifndef KEYFILE_BTREE_H_
#define KEYFILE_BTREE_H_

#include <cstdint>

#include "keyfile/index_file.h"

namespace keyfile {

// The caller's key variable: a length-prefixed string of up to 255
// characters, cut in place to the index's key length where the operations
// say so.
using AnyKey = platform::PString<255>;

void FindKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY);
void SearchKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY);
void NextKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY);
void CLEARKEY(INDEXFILE& IDXF);
// The data reference of the entry `ahead` places after the walk's current
// one on the same page, or 0: a hint of what a walk reads next.
std::int32_t DataRefAhead(const INDEXFILE& IDXF, int ahead);
void AddKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY);
void DeleteKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY);

}  // namespace keyfile

#endif  // KEYFILE_BTREE_H_
