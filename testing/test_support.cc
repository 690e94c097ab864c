/*
 * Gives tests scoped folders, whole-file access and a way to run a program and collect its
 * results. The two guard classes undo their effect on destruction. RunProcess() builds on the
 * rest: a temporary folder holds the child's three standard streams as files, written before the
 * fork and read back after the wait.
 */
#include "testing/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("kvx-test-" + std::to_string(rd()));
    std::error_code ec;
    // Returns false when the name is already taken, so a folder left by another run is never
    // adopted; a new number is tried instead.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The current directory belongs to the whole process, so nested guards must end in reverse order.
ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) {
  fs::current_path(dir);
}
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True for folders too; an error while checking counts as absent.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& input) {
  // Output goes through files, not pipes, so a chatty child cannot block.
  TempDir io;
  const std::string out_path = io.File("out"), err_path = io.File("err"), in_path = io.File("in");
  WriteFile(in_path, input);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Changing folder comes before execv, so a relative program path is resolved from cwd. _exit
    // skips the exit handlers and stream buffers copied from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult r;
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by signal 9 gives 137.
    r.exit_code = 128 + WTERMSIG(status);
  }
  // Must be read before io is destroyed on return.
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);

  return r;
}

std::string ProgramPath(const std::string& name) {
#ifdef KVX_BIN_DIR
  return std::string(KVX_BIN_DIR) + "/" + name;
#else
  return "build/bin/" + name;
#endif
}

}  // namespace testing_support
