/*
 * Pins the 46-byte layout of a count record by encoding records and comparing the bytes in hex,
 * then decoding them again. Each text field takes one length byte plus its full capacity, and
 * numbers are stored low byte first. The remaining tests cover what the record code relies on:
 * cutting overlong text, comparing dates as text, the month table and the default file names.
 */
#include "common/count_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace common {
namespace {

// Writes each byte as two digits, high half first, with a blank between bytes: 0x4A gives "4A".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) {
      s += ' ';
    }
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The fields add up as 4 + 13 + 9 + 9 + 2 + 9 = 46 bytes. A blank date still has length 08 and
// eight spaces, while an empty one is nine zero bytes.
TEST(CountRecordTest, GamesZipWorkedExample) {
  FILEDBREC rec;
  rec.RECSTATUS = 0;
  rec.FILENAME = "GAMES.ZIP   ";
  rec.FIRSTDOWNLOAD = "19890821";
  rec.LASTDOWNLOAD = "        ";
  rec.DLCOUNT = 1;
  rec.DATEUPDATE = "";
  const FileDbRecBytes b = EncodeFileDbRec(rec);
  ASSERT_EQ(b.size(), 46u);
  const std::string expected =
      "00 00 00 00 "
      "0C 47 41 4D 45 53 2E 5A 49 50 20 20 20 "
      "08 31 39 38 39 30 38 32 31 "
      "08 20 20 20 20 20 20 20 20 "
      "01 00 "
      "00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(Hex(b.data(), b.size()), expected);
}

// The count sits at 4 + 13 + 9 + 9 = 35, and -2 is FFFE in 16 bits, so it is stored as FE FF.
TEST(CountRecordTest, FieldOffsetsAndLittleEndianNumbers) {
  FILEDBREC rec;
  rec.RECSTATUS = 0x01020304;
  rec.DLCOUNT = -2;
  rec.FILENAME = "A";
  const FileDbRecBytes b = EncodeFileDbRec(rec);
  EXPECT_EQ(Hex(&b[0], 4), "04 03 02 01");
  EXPECT_EQ(Hex(&b[4], 2), "01 41");
  EXPECT_EQ(Hex(&b[35], 2), "FE FF");
}

TEST(CountRecordTest, RoundTrip) {
  FILEDBREC rec;
  rec.RECSTATUS = -7;
  rec.FILENAME = "ZIPPER21.ZIP";
  rec.FIRSTDOWNLOAD = "19890101";
  rec.LASTDOWNLOAD = "19891231";
  rec.DLCOUNT = 32767;
  const FileDbRecBytes b = EncodeFileDbRec(rec);
  const FILEDBREC back = DecodeFileDbRec(b.data());
  EXPECT_EQ(back.RECSTATUS, -7);
  EXPECT_EQ(back.FILENAME.view(), "ZIPPER21.ZIP");
  EXPECT_EQ(back.FIRSTDOWNLOAD.view(), "19890101");
  EXPECT_EQ(back.LASTDOWNLOAD.view(), "19891231");
  EXPECT_EQ(back.DLCOUNT, 32767);
  EXPECT_TRUE(back.DATEUPDATE.empty());
  // Encoding the decoded record again also catches differences in bytes that the field checks do
  // not look at.
  EXPECT_EQ(EncodeFileDbRec(back), b);
}

// Setting a shorter text must not leak the longer one: after length 05 and "A.ZIP", the seven
// unused places are zero.
TEST(CountRecordTest, StaleBytesPastTheLengthDoNotReachTheFile) {
  FILEDBREC rec;
  rec.FILENAME = "LONGNAME.ZIP";
  rec.FILENAME = "A.ZIP";  // the old characters stay in memory
  rec.DATEUPDATE = "12345678";
  rec.DATEUPDATE = "";
  const FileDbRecBytes b = EncodeFileDbRec(rec);
  EXPECT_EQ(Hex(&b[4], 13), "05 41 2E 5A 49 50 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(&b[37], 9), "00 00 00 00 00 00 00 00 00");
}

// Length bytes come from the file and may exceed the field. Each is cut to the capacity, 12 for
// the name and 8 for a date, so 0xFF reads as 12 and 9 as 8.
TEST(CountRecordTest, DecodeClampsBadLengthBytes) {
  std::uint8_t bytes[kFileDbRecSize];
  std::memset(bytes, 'X', sizeof bytes);
  bytes[4] = 0xFF;   // FILENAME length
  bytes[17] = 9;     // FIRSTDOWNLOAD length, one too many
  bytes[26] = 0x80;  // LASTDOWNLOAD
  bytes[37] = 200;   // DATEUPDATE
  const FILEDBREC rec = DecodeFileDbRec(bytes);
  EXPECT_EQ(rec.FILENAME.size(), 12u);
  EXPECT_EQ(rec.FIRSTDOWNLOAD.size(), 8u);
  EXPECT_EQ(rec.LASTDOWNLOAD.size(), 8u);
  EXPECT_EQ(rec.DATEUPDATE.size(), 8u);
  EXPECT_EQ(rec.FIRSTDOWNLOAD.view(), "XXXXXXXX");
}

// Months index the table directly from 1 to 12; entries 0 and 13 are three blanks.
TEST(CountRecordTest, CalMonth) {
  ASSERT_EQ(CALMONTH.size(), 14u);
  EXPECT_EQ(CALMONTH[0].view(), "   ");
  EXPECT_EQ(CALMONTH[13].view(), "   ");
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(CALMONTH[i].view(), names[i - 1]) << i;
  }
}

// Text beyond the capacity is dropped from the end without an error, so two long names that share
// their first 12 characters give the same key.
TEST(CountRecordTest, KeyAndDateTruncation) {
  FILENAMEKEY key("AVERYLONGFILENAME.ZIP");
  EXPECT_EQ(key.view(), "AVERYLONGFIL");
  STR8 d("198908211");
  EXPECT_EQ(d.view(), "19890821");
  STR9 s("1234567890");
  EXPECT_EQ(s.view(), "123456789");
}

// Because yyyymmdd compares as text in calendar order, no conversion is needed. A blank sorts
// below "0", so an all-blank date comes before even "00000000".
TEST(CountRecordTest, DateOrder) {
  EXPECT_GT(platform::Compare(STR8("19891231"), STR8("19000000")), 0);
  EXPECT_LT(platform::Compare(STR8("        "), STR8("00000000")), 0);
  EXPECT_LT(platform::Compare(STR8("19890821"), STR8("19890822")), 0);
}

TEST(CountRecordTest, DefaultFileNames) {
  EXPECT_STREQ(kDefaultDataFile, "FILENBR.DAT");
  EXPECT_STREQ(kDefaultIndexFile, "FILENBR.IDX");
  EXPECT_STREQ(kDefaultReportFile, "FILENBR.RPT");
  EXPECT_STREQ(kOldDataFile, "OLDDATA.DAT");
}

}  // namespace
}  // namespace common
