// How both programs show the engine's fatal errors: a tone, a framed window
// low on the text screen, and a wait for a key.
#ifndef COMMON_FATAL_WINDOW_H_
#define COMMON_FATAL_WINDOW_H_

#include <cstdint>
#include <string>

#include "keyfile/status.h"

namespace common {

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

// The error window for report, the key wait, and the cursor left on row 24.
void ShowFatalWindow(const keyfile::FatalReport& report);

// Makes the engine's fatal path sound BEEP and show ShowFatalWindow; each
// program's main module calls it before any engine call.
void InstallFatalWindow();

}  // namespace common

#endif  // COMMON_FATAL_WINDOW_H_
