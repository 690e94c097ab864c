/*
 * Passes the words after the program's name to korvanex::Main through platform::RunProgram.
 */
#include <string>
#include <vector>

#include "counter/korvanex.h"
#include "platform/program_exit.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return platform::RunProgram(korvanex::Main, args);
}
