// The one main of the test programs: an application object made as the
// programs make theirs, so the C library's locale comes from LANG/LC_ALL as
// it does on the user's desktop, and widgets draw off screen unless the
// caller chose a platform. The test program runs in a home, settings and
// working folder of its own: nothing it does reads or writes the files of
// the user who started it.
#include "programenv.h"
#include "testlocale.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  static const testsupport::ProgramFolders own;
  if (!testsupport::keepToOwnFolders(own)) {
    std::fprintf(stderr, "no temporary folders of its own for the test\n");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string problem = testsupport::localeProblem();
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
