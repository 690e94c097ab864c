// The engine's status variables, call tracing, message tables and the fatal
// path through which every failure it cannot handle ends the program.
#ifndef KEYFILE_STATUS_H_
#define KEYFILE_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"

namespace keyfile {

using ERRORSTRING = platform::PString<80>;
// As long as a length byte allows: the programs take file names whole,
// folders included.
using FILENAME = platform::PString<255>;

// Engine error codes.
inline constexpr std::uint16_t RECTOOLARGE = 1000;
inline constexpr std::uint16_t RECTOOSMALL = 1001;
inline constexpr std::uint16_t KEYTOOLARGE = 1002;
inline constexpr std::uint16_t RECSIZEMISMATCH = 1003;
inline constexpr std::uint16_t KEYSIZEMISMATCH = 1004;
inline constexpr std::uint16_t MEMOVERFLOW = 1005;
// Our own additions: damaged files and a tree at the height limit.
inline constexpr std::uint16_t INDEXDAMAGED = 1006;
inline constexpr std::uint16_t DATADAMAGED = 1007;
inline constexpr std::uint16_t TREETOODEEP = 1008;

struct Engine;

// The call trace of engine's traced routines; name must outlive the engine
// (the routines pass their names as literals).
void KFDEBUGIN(Engine& engine, std::string_view name);
void KFDEBUGOUT(Engine& engine);

// The message of an engine or system code; empty when it has none.
ERRORSTRING KFERROR(std::uint16_t code);
ERRORSTRING RUNTIMEERROR(std::uint16_t code);

// What the engine knows of a fatal error, handed to the program to show.
enum class ReportWritten { kYes, kNotCreated, kNotWritten };
struct FatalReport {
  std::uint16_t status = 0;
  // ": " and the code's message, or empty when the code has none.
  ERRORSTRING errorstr;
  // The lines of KEYFILE.ERR, without line ends.
  std::vector<std::string> lines;
  ReportWritten written = ReportWritten::kYes;
};

// How a program shows a fatal error; the engine itself shows nothing. alert
// runs before the report is written, show after it; either may be null.
struct FatalPresenter {
  void (*alert)() = nullptr;
  void (*show)(const FatalReport& report) = nullptr;
};
void SetFatalPresenter(const FatalPresenter& presenter);

// The fatal path of engine's error (its KFSTATUS): the presenter's alert,
// KEYFILE.ERR, the presenter's show, engine's hook, exit 255.
[[noreturn]] void KFCRASH(Engine& engine, const FILENAME& filenm, std::int32_t r);

}  // namespace keyfile

#endif  // KEYFILE_STATUS_H_
