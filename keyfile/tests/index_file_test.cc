// Index files on disk and the page stack shared by all open indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keyfile/data_file_internal.h"
#include "keyfile/index_file.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/tests/engine_fixture.h"
#include "testing/test_support.h"

namespace keyfile::testing_engine {
namespace {

using testing_support::ReadFile;

class IndexFileTest : public EngineTest {
 protected:
  // The slot holding page r of idx, or 0.
  static int SlotOf(const INDEXFILE& idx, std::int32_t r) {
    // Slots are numbered from 1, which leaves 0 free to mean that the page is not cached. A slot
    // matches on the address of the descriptor together with the page number, since two indexes
    // may both have a page 2 in the stack.
    for (int i = 1; i <= PAGESTACKSIZE; ++i) {
      if (DefaultEngine().KFPAGESTK[i].INDEXFPTR == &idx &&
          DefaultEngine().KFPAGESTK[i].PAGEREF == r) {
        return i;
      }
    }
    return 0;
  }
  // An index of n single-item pages, flushed so that none is cached.
  void MakePages(INDEXFILE& idx, const char* name, int keyl, int n) {
    // Keys are cut to the index's key length, so that the same helper serves an index of length 5
    // and one of length 12. After the flush the first fetch of a page has to take a slot and read
    // the file, which makes the order of eviction predictable.
    MakeIndex(idx, FILENAME(name), static_cast<std::uint8_t>(keyl), NODUPLICATES);
    for (int i = 1; i <= n; ++i) {
      NewPage(idx, {Key(i).substr(0, static_cast<std::size_t>(keyl))});
    }
    FlushIndex(idx);
  }
  static KFPAGE& Fetch(INDEXFILE& idx, std::int32_t r) {
    // The reference points into the cached page, so it holds good just until a later fetch reuses
    // the slot. Changing the page through it does not mark the page as changed; KFUPDATEPAGE does
    // that.
    KFPAGEPTR pg = nullptr;
    KFGETPAGE(idx, r, pg);
    return PageOf(pg);
  }
};

TEST_F(IndexFileTest, FreshIndexIsOneZeroedHeaderRecord) {
  INDEXFILE idx;
  // A record is 5 bytes and 76 items of 9 bytes plus the key: 5 + 76 * (9 + 12) = 1601 for this
  // index, and 5 + 76 * 10 = 765 for key length 1 below.
  MakeIndex(idx, FILENAME("A.IDX"), 12, NODUPLICATES);
  EXPECT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(idx.RR, 0);
  EXPECT_EQ(idx.PP, 0);
  CloseIndex(idx);
  const std::string disk = ReadFile(Path("A.IDX"));
  std::string expected(1601, '\0');
  // Four bytes of FF read as -1, the value that also ends the chain of free pages. Bytes 12 and 13
  // are the record size, low byte first: 0x0641 is 1601.
  std::memset(expected.data(), 0xFF, 4);
  expected[12] = 0x41;
  expected[13] = 0x06;
  EXPECT_EQ(disk, expected);

  INDEXFILE idx1;
  MakeIndex(idx1, FILENAME("B.IDX"), 1, DUPLICATES);
  CloseIndex(idx1);
  EXPECT_EQ(ReadFile(Path("B.IDX")).size(), 765u);
}

TEST_F(IndexFileTest, PageWithKeyLengthFiveIsPackedAndRestored) {
  KFPAGE page;
  page.ITEMSONPAGE = 3;
  page.BCKWPAGEREF = 0x01020304;
  // All slots are filled though ITEMSONPAGE is 3, because the packed record carries the unused
  // slots too. Key lengths run through 1 to 5; item 2 gets 1 + 2 % 5 = 3 characters.
  for (int i = 1; i <= PAGESIZE; ++i) {
    page.ITEMARRAY[i].DATAREF = 1000 + i;
    page.ITEMARRAY[i].PAGEREF = -i;
    page.ITEMARRAY[i].KEY = Key(i).substr(0, static_cast<std::size_t>(1 + i % 5));
  }
  // The filler differs from the expected bytes, so a checked byte that KFPACK left out would show.
  // The size is 5 + 76 * (9 + 5) = 1069.
  std::vector<std::uint8_t> packed(1069, 0xEE);
  KFPACK(page, 5, packed.data());
  const std::string bytes(packed.begin(), packed.end());
  EXPECT_EQ(bytes.substr(0, 5), std::string("\x03\x04\x03\x02\x01", 5));
  // Item 2 starts at byte 19: data ref, page ref, length, five key bytes.
  EXPECT_EQ(I32(bytes, 19), 1002);
  EXPECT_EQ(I32(bytes, 23), -2);
  EXPECT_EQ(bytes[27], 3);
  EXPECT_EQ(bytes.substr(28, 3), "K00");
  // The last slot ends the record.
  EXPECT_EQ(I32(bytes, 5 + 75 * 14), 1076);

  KFPAGE back;
  KFUNPACK(packed.data(), 5, back);
  EXPECT_EQ(back.ITEMSONPAGE, 3);
  EXPECT_EQ(back.BCKWPAGEREF, 0x01020304);
  for (int i = 1; i <= PAGESIZE; ++i) {
    EXPECT_EQ(back.ITEMARRAY[i].DATAREF, 1000 + i);
    EXPECT_EQ(back.ITEMARRAY[i].PAGEREF, -i);
    EXPECT_EQ(back.ITEMARRAY[i].KEY.str(), page.ITEMARRAY[i].KEY.str());
  }
}

TEST_F(IndexFileTest, OpenRestoresTheRootAndChecksTheKeyLength) {
  INDEXFILE idx;
  MakeIndex(idx, FILENAME("A.IDX"), 12, NODUPLICATES);
  AnyKey key("ALPHA");
  std::int32_t ref = 7;
  AddKey(idx, ref, key);
  // The first key makes page 1 the root. The close has to save that number, since the second
  // descriptor below can learn it from the file alone.
  EXPECT_EQ(idx.RR, 1);
  CloseIndex(idx);

  INDEXFILE again;
  OpenIndex(again, FILENAME("A.IDX"), 12, NODUPLICATES);
  ASSERT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(again.RR, 1);
  EXPECT_EQ(again.PP, 0);
  CloseIndex(again);

  INDEXFILE missing;
  OpenIndex(missing, FILENAME("NONE.IDX"), 12, NODUPLICATES);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(DefaultEngine().KFSTATUS, 2);

  // Key length 11 would need records of 5 + 76 * 20 = 1525 bytes, while the file was made with
  // 1601. Such an open ends the run instead of clearing OK as a missing file does, hence RunFatal.
  const auto wrong_keyl = RunFatal([] {
    INDEXFILE other;
    OpenIndex(other, FILENAME("A.IDX"), 11, NODUPLICATES);
  });
  EXPECT_EQ(wrong_keyl.exit_code, 255);
  EXPECT_NE(ErrorLog().find("Error 1004: Index File created with different key or page size\r\n"
                            "\r\nFile: A.IDX\r\nRecord: 0\r\n"),
            std::string::npos);

  const auto too_long = RunFatal([] {
    INDEXFILE other;
    MakeIndex(other, FILENAME("C.IDX"), 13, NODUPLICATES);
  });
  EXPECT_EQ(too_long.exit_code, 255);
  EXPECT_NE(ErrorLog().find("Error 1002: Key length is greater than MaxKeyLen"), std::string::npos);
}

TEST_F(IndexFileTest, LeastRecentlyUsedPageIsEvictedAndOnlyChangedPagesAreWritten) {
  INDEXFILE idx;
  // The stack holds 39 pages, so 41 are enough to fill it and then push out two.
  MakePages(idx, "A.IDX", 12, 41);
  const std::string before = ReadFile(Path("A.IDX"));

  // Page 1 changed and marked, page 2 changed but not marked.
  KFPAGEPTR p1 = nullptr;
  KFGETPAGE(idx, 1, p1);
  PageOf(p1).ITEMARRAY[1].DATAREF = 4242;
  // The mark decides whether an eviction writes the page. Without it the change lives in the slot
  // alone and goes with it, as the 9999 put into page 2 shows.
  KFUPDATEPAGE(p1);
  Fetch(idx, 2).ITEMARRAY[1].DATAREF = 9999;
  for (int r = 3; r <= 39; ++r) {
    Fetch(idx, r);
  }
  EXPECT_NE(SlotOf(idx, 1), 0);
  EXPECT_EQ(ReadFile(Path("A.IDX")), before);  // nothing written while all fit

  Fetch(idx, 40);  // evicts page 1, the least recently used
  EXPECT_EQ(SlotOf(idx, 1), 0);
  EXPECT_EQ(DiskPage(Path("A.IDX"), 12, 1).datarefs[0], 4242);
  Fetch(idx, 41);  // evicts page 2 without writing it
  EXPECT_EQ(SlotOf(idx, 2), 0);
  EXPECT_EQ(DiskPage(Path("A.IDX"), 12, 2).datarefs[0], 3);
  EXPECT_EQ(Fetch(idx, 2).ITEMARRAY[1].DATAREF, 3);  // read back from the file
  CloseIndex(idx);
}

TEST_F(IndexFileTest, FetchingACachedPageMakesItMostRecentlyUsed) {
  INDEXFILE idx;
  MakePages(idx, "A.IDX", 12, 41);
  Fetch(idx, 1);  // A
  Fetch(idx, 2);  // B
  Fetch(idx, 1);  // A again: a hit, now the most recent
  for (int r = 3; r <= 39; ++r) {
    Fetch(idx, r);
  }
  // Pages 1 to 39 fill the stack, and the second fetch of page 1 left page 2 as the oldest. Were
  // slots given up in order of loading, page 1 would go here.
  Fetch(idx, 40);
  EXPECT_EQ(SlotOf(idx, 2), 0) << "B goes first";
  EXPECT_NE(SlotOf(idx, 1), 0);
  Fetch(idx, 41);
  EXPECT_EQ(SlotOf(idx, 1), 0);
  CloseIndex(idx);
}

TEST_F(IndexFileTest, TwoIndexesShareTheSlotsAndEachIsWrittenWithItsOwnKeyLength) {
  INDEXFILE small;
  INDEXFILE large;
  MakePages(small, "S.IDX", 5, 2);
  MakePages(large, "L.IDX", 12, 39);
  KFPAGEPTR pg = nullptr;
  KFGETPAGE(small, 2, pg);
  PageOf(pg).ITEMARRAY[1].KEY = "ZZZZZ";
  PageOf(pg).ITEMARRAY[1].DATAREF = 77;
  KFUPDATEPAGE(pg);
  // These 38 pages and the one of the small index take up all 39 slots.
  for (int r = 1; r <= 38; ++r) {
    Fetch(large, r);
  }
  EXPECT_NE(SlotOf(small, 2), 0);
  Fetch(large, 39);  // the 40th fetch displaces the small index's page
  EXPECT_EQ(SlotOf(small, 2), 0);
  const PageSpec disk = DiskPage(Path("S.IDX"), 5, 2);
  EXPECT_EQ(disk.keys, (std::vector<std::string>{"ZZZZZ"}));
  EXPECT_EQ(disk.datarefs, (std::vector<std::int32_t>{77}));
  // The evicted page is written in records of 1069 bytes, its own index's size, though a fetch for
  // the other index pushed it out. Header and two pages make three records.
  EXPECT_EQ(ReadFile(Path("S.IDX")).size(), 3u * 1069u);
  CloseIndex(small);
  CloseIndex(large);
}

TEST_F(IndexFileTest, NewAndReturnedPagesUseTheFreeList) {
  INDEXFILE idx;
  MakePages(idx, "A.IDX", 12, 3);
  const std::string header_before = ReadFile(Path("A.IDX")).substr(0, 14);
  KFPAGEPTR pg = nullptr;
  // Pages go back as 2, then 3, and the list works as a stack: the header points to 3, 3 links to
  // 2, and 2 holds -1 as the end.
  KFGETPAGE(idx, 2, pg);
  KFRETURNPAGE(pg);
  KFGETPAGE(idx, 3, pg);
  KFRETURNPAGE(pg);
  EXPECT_EQ(idx.DATAF.FIRSTFREE, 3);
  EXPECT_EQ(idx.DATAF.NUMBERFREE, 2);
  const std::string disk = ReadFile(Path("A.IDX"));
  EXPECT_EQ(I32(disk, 3 * 1601), 2);  // the link is written at once
  EXPECT_EQ(I32(disk, 2 * 1601), -1);
  EXPECT_EQ(disk.substr(0, 14), header_before);  // the header is not
  EXPECT_EQ(SlotOf(idx, 2), 0);
  EXPECT_EQ(SlotOf(idx, 3), 0);

  std::int32_t r = 0;
  // Free pages are taken first, the last one returned leading: 3, then 2. With the list empty the
  // file grows by page 4, and NUMREC becomes 5 because the header record counts as well.
  KFNEWPAGE(idx, r, pg);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(idx.DATAF.FIRSTFREE, 2);
  KFNEWPAGE(idx, r, pg);
  EXPECT_EQ(r, 2);
  KFNEWPAGE(idx, r, pg);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(idx.DATAF.NUMREC, 5);
  // Allocated at the end, the page reaches the file only when written back.
  EXPECT_EQ(ReadFile(Path("A.IDX")).size(), 4u * 1601u);
  PageOf(pg).ITEMSONPAGE = 1;
  PageOf(pg).BCKWPAGEREF = 0;
  PageOf(pg).ITEMARRAY[1].KEY = "NEW";
  PageOf(pg).ITEMARRAY[1].DATAREF = 1;
  PageOf(pg).ITEMARRAY[1].PAGEREF = 0;
  KFUPDATEPAGE(pg);
  FlushIndex(idx);
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    EXPECT_NE(DefaultEngine().KFPAGESTK[i].INDEXFPTR, &idx);
  }
  EXPECT_EQ(ReadFile(Path("A.IDX")).size(), 5u * 1601u);
  EXPECT_EQ(DiskPage(Path("A.IDX"), 12, 4).keys, (std::vector<std::string>{"NEW"}));
  CloseIndex(idx);
}

TEST_F(IndexFileTest, ARecreatedDescriptorDoesNotSeeItsOldPages) {
  INDEXFILE idx;
  MakeIndex(idx, FILENAME("A.IDX"), 12, NODUPLICATES);
  AnyKey key("OLD");
  std::int32_t ref = 1;
  AddKey(idx, ref, key);
  // Made anew without a close: the old file's cached root must not answer.
  MakeIndex(idx, FILENAME("B.IDX"), 12, NODUPLICATES);
  key = "OLD";
  FindKey(idx, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  CloseIndex(idx);
}

}  // namespace
}  // namespace keyfile::testing_engine
