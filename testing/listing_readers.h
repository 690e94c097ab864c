// Readers for what the programs write for other tools, written apart from
// the writers so that a test reads their output as another tool would.
#ifndef TESTING_LISTING_READERS_H_
#define TESTING_LISTING_READERS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The records of an RFC 4180 text: fields split at commas, quoted fields
// with doubled quotes, records ended by CR LF (line ends inside quotes are
// field text). A malformed text fails the current test.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// One JSON object of string, number and null values: each name to its
// value (strings decoded to UTF-8, numbers as written, null as nullopt). A
// malformed line fails the current test.
std::map<std::string, std::optional<std::string>> ParseJsonObject(const std::string& line);

// The lines of text, without their line ends ("\r\n" or "\n").
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace testing_support

#endif  // TESTING_LISTING_READERS_H_
