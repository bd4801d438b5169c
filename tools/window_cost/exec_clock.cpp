// Runs a program with the monotonic clock's reading taken just before it is executed, in
// TUMBLEFERN_EXEC_CLOCK (nanoseconds), so the program can tell how long its start took
// measured from exec: tumblefern-exec-clock PROGRAM [ARGUMENTS...]
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tumblefern-exec-clock PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::string at = std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  ::setenv("TUMBLEFERN_EXEC_CLOCK", at.c_str(), 1);
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "tumblefern-exec-clock: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
