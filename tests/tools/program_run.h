#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace hushscribe::testing {

struct Run {
  int exitCode;        // -1 when the program did not exit on its own
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program arguments` through the shell and waits for it; `environment` ("NAME=value ...")
// is set for the program only.
Run runProgram(const std::string& program, const std::string& arguments,
               const std::string& environment = "");

// A program running beside the test, with the test's environment plus `environment`, standard
// output and error discarded, and SIGINT and SIGTERM at their default actions and unblocked
// whatever the test was started with. Killed (SIGKILL) and reaped if still running at the end.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it is still running (it is reaped if it has ended; see exitStatus()).
  bool running();
  // Waits for the end: the exit status, or -1 when a signal ended it.
  int exitStatus();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace hushscribe::testing
