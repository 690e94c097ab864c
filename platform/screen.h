// The text screen the programs write to: plain lines on standard output, with
// windows, cursor positions, colours and box characters turned into ANSI
// sequences only when standard output is a terminal.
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
// Unicode form on a terminal, the nearest ASCII when redirected.
void WriteCp437(unsigned char c);
// A tone: the terminal bell.
void Sound(int hertz, int milliseconds);
// Reads one key press when standard input is a terminal; returns at once
// otherwise. Returns the byte read, or -1.
int ReadKey();

}  // namespace platform

#endif  // PLATFORM_SCREEN_H_
