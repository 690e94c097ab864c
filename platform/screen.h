// The text screen the programs write to: plain lines on standard output, with
// windows, cursor positions, colours and box characters turned into ANSI
// sequences only when standard output is a terminal.
//
// Redirected, clearing, windows, positions and colours produce nothing; a
// GotoXY to another row ends the current line when it holds text, and one to
// a later column of the same row fills the gap with blanks, so that texts
// placed on separate rows (such as the engine's error window) come out as
// separate plain lines.
#ifndef PLATFORM_SCREEN_H_
#define PLATFORM_SCREEN_H_

#include <string_view>

namespace platform {

// Writes text (no line end) / a whole line to the screen.
void Write(std::string_view text);
void WriteLine(std::string_view text = {});

// Clears the screen and homes the cursor (nothing when redirected).
void ClrScr();
// Makes columns x1..x2, rows y1..y2 (1-based, inclusive) the current window;
// later positions are relative to it.
void Window(int x1, int y1, int x2, int y2);
// Moves the cursor to column x, row y of the current window.
void GotoXY(int x, int y);
// Sets the text / background colour (16-colour palette, 0 black, 15 white).
void TextColor(int colour);
void TextBackground(int colour);
// Clears the intensity bit of the current text colour.
void LowVideo();
// Clears the current window / from the cursor to the end of the line.
void ClearWindow();
void ClrEol();
// Writes one code-page-437 character (box drawing) at the cursor: its
// Unicode form in UTF-8 on a terminal. Redirected, a byte below 128 is
// written as it is and the others (frames) produce nothing: redirected
// output carries the texts only.
void WriteCp437(unsigned char c);
// A tone: the terminal bell.
void Sound(int hertz, int milliseconds);
// Reads one key press when standard input is a terminal; returns at once
// otherwise, and in a silent run. Returns the byte read, or -1.
int ReadKey();

// A silent run shows nothing on standard output. kDrop forgets what is
// written; kHold keeps it, to go to standard error, one line each, should the
// run fail, except a help screen (what follows a ClrScr): help_note stands
// in for it when nothing else says why the run failed.
enum class Silence { kOff, kDrop, kHold };
void SetSilence(Silence mode, std::string_view help_note = {});
// The end of a run (RunProgram calls it): held lines to standard error when
// failed, then the silence is off.
void EndSilence(bool failed);
// One line on standard error, after what standard output holds; in a
// silent run it says why the run failed, so help_note is not needed.
void WriteErrorLine(std::string_view line);
// A line saying why the run stops, written right after a help screen's clear:
// on the screen, or in a silent run (whose help screen is dropped) on
// standard error.
void WriteReasonLine(std::string_view line);

// Forgets the window, cursor and colours (whole screen, column 1 of row 1,
// light grey on black) without writing anything; for in-process test runs.
void ResetScreen();

}  // namespace platform

#endif  // PLATFORM_SCREEN_H_
