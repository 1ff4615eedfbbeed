/*
 * Runs external programs for tests in two ways. runProgram blocks on a shell command: it collects
 * standard output through popen and standard error through a file in a temporary folder.
 * StartedProgram starts a program directly with posix_spawn and leaves it running beside the test,
 * with its output discarded and SIGINT and SIGTERM reset in the child. running() polls with a
 * non-blocking waitpid and exitStatus() blocks; both share reaped_, so the child is waited on
 * once, and the destructor kills and reaps a child that is still running.
 */
#include "tests/tools/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tests/support/temporary_folder.h"

// The test process's own environment, which StartedProgram copies as the base of the child's.
extern char** environ;

namespace hushscribe::testing {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

// A child ended by a signal gives -1, the value Run::exitCode documents.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Run runProgram(const std::string& program, const std::string& arguments,
               const std::string& environment) {
  const TemporaryFolder errorFolder;
  const auto errorFile = errorFolder / "stderr";
  // The environment and arguments are pasted in unquoted, so the shell splits them: "A=1 B=2"
  // becomes two variables for env. Standard error goes to a file so that the pipe carries standard
  // output alone.
  const std::string command =
      "env " + environment + " " + program + " " + arguments + " 2>" + errorFile.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  // If the shell cannot be started, the result is exit code -1 with both texts empty.
  if (pipe == nullptr) return {-1, "", ""};
  std::string output;
  std::array<char, 4096> buffer{};
  // fread returns 0 at end of file, which comes once the command has closed its standard output.
  while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), read);
  }
  // pclose waits for the shell and yields its wait status. The error file is read before
  // errorFolder goes out of scope, while it still exists.
  return {exitCodeOf(::pclose(pipe)), output, contents(errorFile)};
}

StartedProgram::StartedProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) {
  // argv[0] is the program path itself, followed by the arguments unchanged.
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    // Drops inherited variables whose name the caller sets, so each name appears once; for an
    // entry without '=', find gives npos and the whole entry is taken as the name.
    if (!environment.contains(variable.substr(0, variable.find('='))))
      variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  // The pointers borrow the strings' buffers, so words and variables must outlive the spawn call;
  // the trailing nullptr ends each list as posix_spawn requires.
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  auto argv = pointers(words);
  auto envp = pointers(variables);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptors 1 and 2 are reopened onto /dev/null in the child only; the test's own output is
  // untouched.
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t interrupts;
  sigemptyset(&none);
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  // The child starts with no blocked signals and with SIGINT and SIGTERM at their defaults,
  // whatever the test process blocks or ignores; the flags below make these two settings take
  // effect.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &interrupts);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int failure =
      ::posix_spawn(&pid_, program.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  // Throwing from the constructor means the destructor never runs, so no kill is attempted.
  if (failure != 0) throw std::runtime_error("cannot start " + program);
}

StartedProgram::~StartedProgram() {
  // An ended child that has already been reaped is neither signalled nor waited on again.
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  exitStatus();
}

bool StartedProgram::running() {
  if (reaped_) return false;
  // reaped_ becomes true only when waitpid reports this pid; a live child makes it return 0, which
  // leaves reaped_ false.
  reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
  return !reaped_;
}

int StartedProgram::exitStatus() {
  // Blocks until the child ends, unless running() or an earlier call has already reaped it, in
  // which case the stored status_ is reused.
  if (!reaped_) reaped_ = ::waitpid(pid_, &status_, 0) == pid_;
  return exitCodeOf(status_);
}

}  // namespace hushscribe::testing
