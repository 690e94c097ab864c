// Index files and the page stack of their engine, shared by every index open
// in it.
// Byte layout: doc/file-formats.md.
#ifndef KEYFILE_INDEX_FILE_H_
#define KEYFILE_INDEX_FILE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "keyfile/config.h"
#include "keyfile/data_file.h"
#include "platform/pstring.h"

namespace keyfile {

using KFKEYSTR = platform::PString<MaxKeyLen>;

struct KFITEM {
  std::int32_t DATAREF = 0;
  std::int32_t PAGEREF = 0;
  KFKEYSTR KEY;
};

// The unpacked page; ITEMARRAY[0] is unused so that items run 1..PAGESIZE.
struct KFPAGE {
  std::uint8_t ITEMSONPAGE = 0;
  std::int32_t BCKWPAGEREF = 0;
  KFITEM ITEMARRAY[PAGESIZE + 1];
};

struct KFSEARCHSTEP {
  std::int32_t PAGEREF = 0;
  std::int32_t ITEMARRINDEX = 0;
};

// Steps 1..MAXHEIGHT; step 0 is unused.
struct KFPATH {
  KFSEARCHSTEP steps[MAXHEIGHT + 1];
  KFSEARCHSTEP& operator[](int i) { return steps[i]; }
  const KFSEARCHSTEP& operator[](int i) const { return steps[i]; }
};

struct INDEXFILE {
  // The index works in its file's engine, whose page stack holds its pages.
  DATAFILE DATAF;
  bool ALLOWDUPLKEYS = false;
  std::uint8_t KEYL = 0;
  std::int32_t RR = 0;
  std::int32_t PP = 0;
  KFPATH PATH;
  // Where the last exact search that found nothing ended: the whole path down
  // to the leaf the key belongs on, kept until the tree next changes, so that
  // inserting that key needs no second search.
  struct Miss {
    KFKEYSTR key;
    KFPATH path;
    std::int32_t depth = 0;  // 0: none kept
  } last_miss;
  // By page number: the page-stack slot that last took the page in, so that
  // a page is found without searching the stack. Only a hint: the slot is
  // checked to hold the page still.
  std::vector<std::uint8_t> stack_slot;

  // By page: known to hold a sound page (checked when read from the file, or
  // written there by the page stack), so that it is checked only once.
  std::vector<bool> checked_pages;
  INDEXFILE() = default;
  // An index in engine rather than the default one.
  explicit INDEXFILE(Engine& engine) { DATAF.engine = &engine; }
  // Page-stack slots know their index by address, so a descriptor stays
  // where it was made: a copy or a move would leave the slots behind.
  INDEXFILE(const INDEXFILE&) = delete;
  INDEXFILE& operator=(const INDEXFILE&) = delete;
  INDEXFILE(INDEXFILE&&) = delete;
  INDEXFILE& operator=(INDEXFILE&&) = delete;
  // A descriptor that goes away drops the pages it still owns, unwritten, as
  // a program that ends without closing it would.
  ~INDEXFILE();
};

// Makes index a fresh descriptor in place, dropping the pages it still owns
// unwritten.
void ResetIndex(INDEXFILE& index);

// A page-stack slot; a KFPAGEPTR points to the slot, whose first field is
// the page.
struct KFSTACKREC;
using KFPAGEPTR = KFSTACKREC*;

void MakeIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S);
void OpenIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S);
// The same with the file opened in mode (kRead for an index only searched).
void OpenIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S,
               platform::OpenMode mode);
void FlushIndex(INDEXFILE& IDXF);
void CloseIndex(INDEXFILE& IDXF);

// Page-stack operations used by the B-tree code.
void KFGETPAGE(INDEXFILE& IDXF, std::int32_t R, KFPAGEPTR& PGPTR);
void KFNEWPAGE(INDEXFILE& IDXF, std::int32_t& R, KFPAGEPTR& PGPTR);
void KFUPDATEPAGE(KFPAGEPTR PGPTR);
void KFRETURNPAGE(KFPAGEPTR& PGPTR);
KFPAGE& PageOf(KFPAGEPTR PGPTR);

}  // namespace keyfile

#endif  // KEYFILE_INDEX_FILE_H_
