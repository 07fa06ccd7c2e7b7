#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

// Test binaries behave like the application: writes into closed pipes fail with EPIPE.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Where the tests find their fixtures and the built executables; a value already in the
  // environment wins.
  setenv("RAVLO_TEST_DATA", RAVLO_DEFAULT_TEST_DATA, 0);
  setenv("RAVLO_BIN_DIR", RAVLO_DEFAULT_BIN_DIR, 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
