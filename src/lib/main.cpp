#include <csignal>

#include "lib/run.hpp"

int main() {
  // A write into a pipe whose reader has gone must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  ravlo::run();
  return 0;
}
