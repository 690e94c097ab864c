// The text screen. On a terminal, windows, positions and colours become ANSI
// sequences. Redirected, only the texts come out: positioning, clearing and
// colours produce nothing, box characters are dropped (frames are
// decoration), and a move to another row ends the current line when it holds
// text, so that texts placed on separate rows come out as separate lines.
#include "platform/screen.h"

#include <string>

#include "platform/cp437.h"
#include "platform/env.h"

namespace platform {
namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct ScreenState {
  int x1 = 1, y1 = 1, x2 = kColumns, y2 = kRows;  // current window, absolute
  int col = 1, row = 1;                           // cursor, absolute
  int fore = 7, back = 0;
  bool line_has_text = false;  // redirected: text written since the last line end
};

// The one terminal of the process, as its console is; ResetScreen forgets it
// between in-process runs.
ScreenState& State() {
  static ScreenState s;
  return s;
}

Console& Con() {
  return GetEnv()->console();
}

// Silence: what the screen would show is dropped or held back.
struct Silent {
  Silence mode = Silence::kOff;
  std::string held;         // kHold: the texts since, with their line ends
  bool help_shown = false;  // a ClrScr came: the rest is a help screen
  bool error_written = false;
  std::string help_note;
};

// Set once a run from its command line, ended by RunProgram.
Silent& Quiet() {
  static Silent s;
  return s;
}

// Every byte of the screen goes through here.
void Emit(std::string_view bytes) {
  Silent& q = Quiet();
  if (q.mode == Silence::kOff) {
    Con().Write(bytes);
  } else if (q.mode == Silence::kHold && !q.help_shown) {
    q.held.append(bytes);
  }
}

bool Terminal() {
  // A silent run lays its texts out as a redirected one does.
  return Quiet().mode == Silence::kOff && Con().OutputIsTerminal();
}

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// CGA colour order (blue = 1, red = 4) to ANSI order (red = 1, blue = 4).
int AnsiColour(int c) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[c & 7];
}

void EmitCursor() {
  const ScreenState& s = State();
  Emit("\x1b[" + std::to_string(s.row) + ";" + std::to_string(s.col) + "H");
}

void EmitColours() {
  const ScreenState& s = State();
  const int fg = (s.fore & 8) != 0 ? 90 + AnsiColour(s.fore) : 30 + AnsiColour(s.fore);
  const int bg = (s.back & 8) != 0 ? 100 + AnsiColour(s.back) : 40 + AnsiColour(s.back);
  Emit("\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
}

void Blank(int from_col, int to_col) {
  if (to_col < from_col) {
    return;
  }
  Emit(std::string(static_cast<std::size_t>(to_col - from_col + 1), ' '));
}

}  // namespace

void Write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  ScreenState& s = State();
  Emit(text);
  s.col += static_cast<int>(text.size());
  s.line_has_text = true;
}

void WriteLine(std::string_view text) {
  ScreenState& s = State();
  if (!text.empty()) {
    Emit(text);
  }
  if (Terminal()) {
    Emit("\r\n");
    // Inside a window the next line starts at the window's left edge.
    if (s.row < s.y2) {
      ++s.row;
    }
    s.col = s.x1;
    if (s.x1 != 1) {
      EmitCursor();
    }
  } else {
    Emit("\n");
    ++s.row;
    s.col = s.x1;
  }
  s.line_has_text = false;
}

void ClrScr() {
  if (Quiet().mode == Silence::kHold) {
    Quiet().help_shown = true;
  }
  ScreenState& s = State();
  if (Terminal()) {
    if (s.x1 == 1 && s.y1 == 1 && s.x2 == kColumns && s.y2 == kRows) {
      EmitColours();
      Emit("\x1b[2J\x1b[H");
      s.col = 1;
      s.row = 1;
      return;
    }
    ClearWindow();
    return;
  }
  // Redirected: nothing, but a pending line is ended so output stays in lines.
  if (s.line_has_text) {
    Emit("\n");
    s.line_has_text = false;
  }
  s.col = s.x1;
  s.row = s.y1;
}

void Window(int x1, int y1, int x2, int y2) {
  x1 = Clamp(x1, 1, kColumns);
  x2 = Clamp(x2, 1, kColumns);
  y1 = Clamp(y1, 1, kRows);
  y2 = Clamp(y2, 1, kRows);
  if (x1 > x2 || y1 > y2) {
    return;  // as the original: an impossible window is ignored
  }
  ScreenState& s = State();
  s.x1 = x1;
  s.y1 = y1;
  s.x2 = x2;
  s.y2 = y2;
  GotoXY(1, 1);
}

void GotoXY(int x, int y) {
  ScreenState& s = State();
  const int col = s.x1 + x - 1;
  const int row = s.y1 + y - 1;
  if (col < s.x1 || col > s.x2 || row < s.y1 || row > s.y2) {
    return;  // ignored, as the original
  }
  if (Terminal()) {
    s.col = col;
    s.row = row;
    EmitCursor();
    return;
  }
  if (row != s.row) {
    if (s.line_has_text) {
      Emit("\n");
    }
    s.line_has_text = false;
  } else if (s.line_has_text && col > s.col) {
    Blank(s.col, col - 1);  // keep the spacing of texts placed on one row
  }
  s.col = col;
  s.row = row;
}

void TextColor(int colour) {
  State().fore = colour & 15;
  if (Terminal()) {
    EmitColours();
  }
}

void TextBackground(int colour) {
  State().back = colour & 15;
  if (Terminal()) {
    EmitColours();
  }
}

void LowVideo() {
  TextColor(State().fore & 7);
}

void ClearWindow() {
  ScreenState& s = State();
  if (!Terminal()) {
    s.col = s.x1;
    s.row = s.y1;
    if (s.line_has_text) {
      Emit("\n");
    }
    s.line_has_text = false;
    return;
  }
  EmitColours();
  for (int r = s.y1; r <= s.y2; ++r) {
    s.row = r;
    s.col = s.x1;
    EmitCursor();
    Blank(s.x1, s.x2);
  }
  s.row = s.y1;
  s.col = s.x1;
  EmitCursor();
}

void ClrEol() {
  ScreenState& s = State();
  if (!Terminal()) {
    return;
  }
  if (s.x2 == kColumns) {
    Emit("\x1b[K");
    return;
  }
  Blank(s.col, s.x2);
  EmitCursor();
}

void WriteCp437(unsigned char c) {
  ScreenState& s = State();
  if (c < 128) {
    const char ch = static_cast<char>(c);
    Emit(std::string_view(&ch, 1));
    s.line_has_text = true;
  } else if (Terminal()) {
    std::string u;
    AppendUtf8(Cp437CodePoint(c), &u);
    Emit(u);
  } else {
    return;  // redirected: frames are decoration, the texts inside them carry the meaning
  }
  ++s.col;
}

void Sound(int /*hertz*/, int /*milliseconds*/) {
  if (Terminal()) {
    Emit("\a");
    Con().Flush();
  }
}

void ResetScreen() {
  State() = ScreenState{};
  Quiet() = Silent{};
}

void SetSilence(Silence mode, std::string_view help_note) {
  Silent& q = Quiet();
  if (q.mode == Silence::kOff && mode != Silence::kOff) {
    Con().Flush();
  }
  q.mode = mode;
  if (!help_note.empty()) {
    q.help_note = std::string(help_note);
  }
}

void WriteErrorLine(std::string_view line) {
  Console& c = Con();
  c.Flush();
  c.WriteError(std::string(line) + "\n");
  Quiet().error_written = true;
}

void WriteReasonLine(std::string_view line) {
  if (Quiet().mode == Silence::kHold) {
    WriteErrorLine(line);
  } else {
    WriteLine(line);
  }
}

void EndSilence(bool failed) {
  Silent q = std::move(Quiet());
  Quiet() = Silent{};
  if (!failed || q.mode == Silence::kOff) {
    return;
  }
  bool wrote = false;
  std::size_t begin = 0;
  while (begin < q.held.size()) {
    std::size_t end = q.held.find('\n', begin);
    if (end == std::string::npos) {
      end = q.held.size();
    }
    std::string_view line = std::string_view(q.held).substr(begin, end - begin);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      Con().WriteError(std::string(line) + "\n");
      wrote = true;
    }
    begin = end + 1;
  }
  if (!wrote && !q.error_written && q.help_shown && !q.help_note.empty()) {
    Con().WriteError(q.help_note + "\n");
  }
  Con().Flush();
}

int ReadKey() {
  if (Quiet().mode != Silence::kOff) {
    return -1;  // a silent run shows no prompt, so it waits for no key
  }
  Console& c = Con();
  c.Flush();
  return c.ReadKey();
}

}  // namespace platform
