// The fatal-error window and the KEYFILE.ERR report, exposed for the tests
// that check their texts and positions.
#ifndef KEYFILE_STATUS_INTERNAL_H_
#define KEYFILE_STATUS_INTERNAL_H_

#include <cstdint>
#include <string>

#include "keyfile/status.h"

namespace keyfile {

struct RECTANGLE {
  std::uint8_t X1 = 0;
  std::uint8_t Y1 = 0;
  std::uint8_t X2 = 0;
  std::uint8_t Y2 = 0;
};

struct WINDOWREC {
  RECTANGLE BORDER;
  RECTANGLE VIS;
  std::uint8_t FORECOLOR = 0;
  std::uint8_t BACKCOLOR = 0;
  std::uint8_t BORDERCOLOR = 0;
  std::string WTITLE;
};

std::int16_t CENTER(std::int16_t LEN, std::int16_t LEFT, std::int16_t RIGHT);
void SETRECT(RECTANGLE& R, std::uint8_t WIDTH, std::uint8_t HEIGHT);
void NEWWINDOW(WINDOWREC& W, const std::string& TITLE, const RECTANGLE& R, std::uint8_t FORE,
               std::uint8_t BACK, std::uint8_t BORDERC, bool DISPLAY);
void DISPLAYWINDOW(const WINDOWREC& W);
void BOX(const WINDOWREC& W);
void BEEP();

// Writes KEYFILE.ERR in the current directory; false when it cannot be
// created.
bool OUTPUTERROR(const FILENAME& FILENM, std::int32_t R, const ERRORSTRING& ERRORSTR);

}  // namespace keyfile

#endif  // KEYFILE_STATUS_INTERNAL_H_
