#include <csignal>

#include <gtest/gtest.h>

// Test binaries behave like the application: writes into closed pipes fail with EPIPE.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
