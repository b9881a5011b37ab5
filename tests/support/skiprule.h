#pragma once
// What a test does when this machine cannot run its check. Under CI=true
// the machine is the suite's own and is set up to run every check, so it
// fails and says why; elsewhere it is skipped with the reason, which
// ctest and the test's output show.
//
// A check that needs root has "AsRoot" in its test name and starts with
// NEEDS_ROOT(). scripts/test-all.sh runs the whole suite as root and then
// as a normal user; that second pass leaves the AsRoot tests out by name
// (ctest -E AsRoot) and lists them as covered by the root passes, so no
// test there reports a skip. Run by a normal user under CI=true any other
// way, an AsRoot test fails, saying it needs root.

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace testsupport {

inline bool everyCheckMustRun() {
  const char *ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

inline bool testNameSaysAsRoot() {
  const ::testing::TestInfo *t =
      ::testing::UnitTest::GetInstance()->current_test_info();
  return t && (std::string(t->name()).find("AsRoot") != std::string::npos ||
               std::string(t->test_suite_name()).find("AsRoot") !=
                   std::string::npos);
}

} // namespace testsupport

// Ends the test: a failure under CI=true, else a skip; both with `reason`
// (anything that streams into a std::ostream).
#define CANNOT_RUN_HERE(reason)                                                \
  do {                                                                         \
    if (::testsupport::everyCheckMustRun())                                    \
      FAIL() << "cannot run its check here (a failure under CI=true): "        \
             << reason;                                                        \
    GTEST_SKIP() << reason;                                                    \
  } while (0)

// For a test that needs root: its name must say so, and when not run as
// root it cannot run here.
#define NEEDS_ROOT(why)                                                        \
  do {                                                                         \
    ASSERT_TRUE(::testsupport::testNameSaysAsRoot())                           \
        << "a test that needs root says so in its name (AsRoot)";              \
    if (::geteuid() != 0)                                                      \
      CANNOT_RUN_HERE("needs root (" << why                                    \
                                     << "); ctest -E AsRoot leaves it out");   \
  } while (0)
