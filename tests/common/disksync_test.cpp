// The disk sync's account of what is safe: which of the writer's lines a
// sync that went well, failed, failed once or hung leaves known to be on
// the disk, told while the file is written and at its close.
#include "common/disksync.h"
#include "scriptedsync.h"

#include <QTemporaryFile>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using testsupport::ScriptedSync;

// One step of the writer and the disk, in the order the test takes them.
struct Step {
  enum Kind {
    Writing, // the writer begins a write that reaches `n`
    Request, // the write that reaches `n` is done: a sync is due
    Begins,  // the next sync has begun
    Ends,    // the running sync ends with errno `n`, and what it told
  } kind;
  qint64 n = 0;
  // For Ends: what takeOutcome() then gives.
  bool reported = false;
  qint64 notSafe = 0;
};

struct Case {
  const char *name;
  std::vector<Step> steps;
  // What finish() says at the close.
  bool done;
  int error;
  qint64 notSafe;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

Step writing(qint64 n) { return {Step::Writing, n}; }
Step request(qint64 n) { return {Step::Request, n}; }
Step begins() { return {Step::Begins}; }
Step ends(int error, bool reported, qint64 notSafe) {
  return {Step::Ends, error, reported, notSafe};
}

class DiskSyncAccount : public ::testing::TestWithParam<Case> {};

TEST_P(DiskSyncAccount, CountsWhatNoSyncBroughtToTheDisk) {
  const Case &c = GetParam();
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  const auto script = std::make_shared<ScriptedSync>();
  script->hold();
  lab::DiskSync sync;
  sync.setSyncFunction(ScriptedSync::of(script));
  ASSERT_TRUE(sync.attach(file.handle()));
  int begun = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step &s = c.steps[i];
    SCOPED_TRACE(i);
    switch (s.kind) {
    case Step::Writing:
      sync.writing(s.n);
      break;
    case Step::Request:
      sync.request(s.n);
      break;
    case Step::Begins:
      ASSERT_TRUE(script->waitForCalls(++begun));
      break;
    case Step::Ends: {
      script->end(static_cast<int>(s.n));
      // Ended and taken into account once the sync is idle or the next
      // one, already due, has begun.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!sync.waitIdle(0) && script->calls() == begun &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const lab::DiskSync::Outcome o = sync.takeOutcome();
      EXPECT_EQ(o.reported, s.reported);
      if (s.reported) {
        EXPECT_EQ(o.error, s.n);
      }
      EXPECT_EQ(o.notSafe, s.notSafe);
      break;
    }
    }
  }
  const lab::DiskSync::Finish f = sync.finish(c.done ? 5000 : 200);
  EXPECT_EQ(f.done, c.done);
  EXPECT_EQ(f.error, c.error);
  EXPECT_EQ(f.notSafe, c.notSafe);
  script->open(0);
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, DiskSyncAccount,
    ::testing::Values(
        Case{"GoWell",
             {request(8), begins(), ends(0, false, 0), request(9), begins(),
              ends(0, false, 0)},
             true,
             0,
             0},
        // Lines asked for while one runs go with the next one.
        Case{"OneDueWhileOneRuns",
             {request(8), begins(), request(9), request(10), ends(0, false, 0),
              begins(), ends(0, false, 0)},
             true,
             0,
             0},
        Case{"Fail",
             {request(8), begins(), ends(EIO, true, 8), request(9), begins(),
              ends(EIO, true, 9)},
             true,
             EIO,
             9},
        // The success after the failure is told, and does not bring the
        // lines before it back: they stay counted.
        Case{"FailOnce",
             {request(8), begins(), ends(EIO, true, 8), request(9), begins(),
              ends(0, true, 8), request(10), begins(), ends(0, false, 8)},
             true,
             EIO,
             8},
        // What was safe before the failure stays safe.
        Case{"FailAfterGoodOnes",
             {request(8), begins(), ends(0, false, 0), request(10), begins(),
              ends(ENOSPC, true, 2), request(11), begins(), ends(0, true, 2)},
             true,
             ENOSPC,
             2},
        // A write that was under way as the sync failed, or asked for
        // while it ran, may have gone down with it.
        Case{"FailWhileWriting",
             {request(8), begins(), request(9), writing(10),
              ends(EIO, true, 10), begins(), request(10), ends(0, true, 10),
              begins(), ends(0, false, 10)},
             true,
             EIO,
             10},
        // A write that failed lowers what a write under way reaches.
        Case{"WriteThatFailedIsNotCounted",
             {request(8), begins(), writing(9), writing(8), ends(EIO, true, 8),
              request(9), begins(), ends(0, true, 8)},
             true,
             EIO,
             8},
        // At the close: what the sync that still runs was to bring, and
        // what none was asked for since the last good one.
        Case{"HangsAtTheClose",
             {request(8), begins(), ends(0, false, 0), request(12), begins()},
             false,
             0,
             4},
        Case{"NotOneFinished", {request(8), begins(), request(9)}, false, 0, 9},
        Case{"FailedThenHangs",
             {request(8), begins(), ends(EIO, true, 8), request(9), begins()},
             false,
             EIO,
             9}),
    [](const ::testing::TestParamInfo<Case> &info) {
      return std::string(info.param.name);
    });

// The file's sync is told back on the owner's thread; a file detached
// while its sync runs tells nothing, and the next file starts its count
// afresh.
TEST(DiskSync, ANewFileStartsItsCountAfresh) {
  QTemporaryFile first, second;
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(second.open());
  const auto script = std::make_shared<ScriptedSync>();
  lab::DiskSync sync;
  sync.setSyncFunction(ScriptedSync::of(script));
  script->open(EIO);
  ASSERT_TRUE(sync.attach(first.handle()));
  sync.request(5);
  ASSERT_TRUE(sync.waitIdle(5000));
  EXPECT_EQ(sync.takeOutcome().notSafe, 5);
  script->hold();
  sync.request(6);
  ASSERT_TRUE(script->waitForCalls(2));
  ASSERT_TRUE(sync.attach(second.handle()));
  script->end(EIO); // the first file's: no one's now
  script->open(0);
  sync.request(3);
  ASSERT_TRUE(sync.waitIdle(5000));
  EXPECT_FALSE(sync.takeOutcome().reported);
  const lab::DiskSync::Finish f = sync.finish(5000);
  EXPECT_TRUE(f.done);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(f.notSafe, 0);
}

} // namespace
