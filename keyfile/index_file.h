// Index files and the page stack shared by every open index.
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
  KFSEARCHSTEP STEP[MAXHEIGHT + 1];
  KFSEARCHSTEP& operator[](int i) { return STEP[i]; }
  const KFSEARCHSTEP& operator[](int i) const { return STEP[i]; }
};

struct INDEXFILE {
  DATAFILE DATAF;
  bool ALLOWDUPLKEYS = false;
  std::uint8_t KEYL = 0;
  std::int32_t RR = 0;
  std::int32_t PP = 0;
  KFPATH PATH;

  // By page: known to hold a sound page (checked when read from the file, or
  // written there by the page stack), so that it is checked only once.
  std::vector<bool> checked_pages;
  INDEXFILE() = default;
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

// Makes IDXF a fresh descriptor in place, dropping the pages it still owns
// unwritten.
void ResetIndex(INDEXFILE& IDXF);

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

// Start-up: status variables and the page stack. Runs before a program's
// own code; may be called again to start a fresh in-process run.
void INITKEYFILE();

}  // namespace keyfile

#endif  // KEYFILE_INDEX_FILE_H_
