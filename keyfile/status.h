// The engine's status variables, call tracing, message tables and the fatal
// path through which every failure it cannot handle ends the program.
#ifndef KEYFILE_STATUS_H_
#define KEYFILE_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pstring.h"

namespace keyfile {

using ERRORSTRING = platform::PString<80>;
using PROCNAME = platform::PString<40>;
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

// Process-wide status, set up by INITKEYFILE.
extern bool OK;
extern std::uint16_t KFSTATUS;
extern void (*KFERRORPROC)();
extern bool INHANDLER;
extern std::uint8_t KFERRORLEVEL;
extern PROCNAME USERPROC;
extern PROCNAME ERRORPROC;

void KFDEBUGIN(std::string_view name);
void KFDEBUGOUT();

// The message of an engine or system code; empty when it has none.
ERRORSTRING KFERROR(std::uint16_t code);
ERRORSTRING RUNTIMEERROR(std::uint16_t code);

// The fatal path: tone, KEYFILE.ERR, error window, key wait, hook, exit 255.
[[noreturn]] void KFCRASH(const FILENAME& filenm, std::int32_t r);

}  // namespace keyfile

#endif  // KEYFILE_STATUS_H_
