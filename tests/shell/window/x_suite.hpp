#pragma once
// One X session for all the tests of a suite: started before its first test, ended after its last.
#include <gtest/gtest.h>

#include <string>

#include "shell/window/x_session.hpp"

namespace ravlo::testing {

template <class Base = ::testing::Test>
class XSessionSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    auto session = XSession::start();
    if (!session) {
      s_error = session.error();
      return;
    }
    s_session = std::move(*session).release();
  }
  static void TearDownTestSuite() {
    delete s_session;
    s_session = nullptr;
  }
  void SetUp() override {
    if (s_session == nullptr || !s_error.empty()) GTEST_FAIL() << "no X session: " << s_error;
  }

  static inline XSession* s_session = nullptr;
  static inline std::string s_error;
};

}  // namespace ravlo::testing
