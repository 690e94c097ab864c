// The fuzz targets: each takes one input of arbitrary bytes, runs it to the
// end and returns 0; a broken promise aborts through Finding().
#ifndef FUZZ_TARGETS_H_
#define FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace kvx_fuzz {

// The bytes as the counter's activity log, over a fresh database.
int FuzzLog(const std::uint8_t* data, std::size_t size);
// The bytes behind a long filler, so that they cross the log's block ends.
int FuzzLongLog(const std::uint8_t* data, std::size_t size);
// The bytes as an index file and a data file, then engine operations on them.
int FuzzEngine(const std::uint8_t* data, std::size_t size);
// The bytes as an older count file that the counter converts.
int FuzzConversion(const std::uint8_t* data, std::size_t size);
// The bytes as the analyser's scan list over a small fixed database.
int FuzzScanList(const std::uint8_t* data, std::size_t size);
// The bytes as command-line words for both programs.
int FuzzCommandLine(const std::uint8_t* data, std::size_t size);
// The bytes as the journal of an interrupted run beside a sound database.
int FuzzJournal(const std::uint8_t* data, std::size_t size);

}  // namespace kvx_fuzz

#endif  // FUZZ_TARGETS_H_
