// The fault-injecting Env hits exactly the calls it is told to, so that the
// tests built on it fail where they mean to.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_folder.h"
#include "support/fault_env.h"

namespace kestrune::platform_test {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Which of six appends (1-based) fail under fault.
std::vector<int> failing_appends(const Fault& fault) {
  FaultEnv env;
  env.inject(fault);
  std::unique_ptr<WritableFile> f;
  EXPECT_TRUE(env.create_new("f", &f).ok());
  std::vector<int> failed;
  for (int i = 1; i <= 6; ++i)
    if (!f->append(bytes_of("x")).ok()) failed.push_back(i);
  f->close();
  std::remove("f");
  return failed;
}

using FaultEnvTest = InTempFolder;

TEST_F(FaultEnvTest, HitsTheNthCallAndAsManyAfterItAsAsked) {
  struct Case {
    int nth;
    int times;
    std::vector<int> failed;
  };
  const Case cases[] = {
      {1, 1, {1}}, {3, 1, {3}}, {2, 3, {2, 3, 4}}, {4, 0, {4, 5, 6}}, {7, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nth) + "/" + std::to_string(c.times));
    EXPECT_EQ(failing_appends({.op = FaultOp::APPEND, .nth = c.nth, .times = c.times, .err = ENOSPC}), c.failed);
  }
}

TEST_F(FaultEnvTest, APathFaultCountsOnlyCallsOnThatPath) {
  write_file("a", "a");
  write_file("b", "b");
  make_folder("d");
  FaultEnv env;
  env.inject({.op = FaultOp::RENAME, .err = EXDEV, .path = "B.PLX"});
  EXPECT_TRUE(env.rename("a", "A.PLX").ok());
  EXPECT_TRUE(env.rename("A.PLX", "XB.PLX").ok());  // ends in B.PLX, but not as a name
  const Status s = env.rename("b", "d/B.PLX");
  EXPECT_EQ(s.message(), "Invalid cross-device link");
  EXPECT_TRUE(env.rename("b", "d/B.PLX").ok());  // hit once only
  EXPECT_EQ(env.count(FaultOp::RENAME), 4);
  EXPECT_EQ(tree("."), (std::vector<std::string>{"XB.PLX", "d", "d/B.PLX"}));
}

TEST_F(FaultEnvTest, APretendedCallSucceedsAndChangesNothing) {
  write_file("a", "a");
  FaultEnv env;
  env.inject({.op = FaultOp::RENAME, .pretend = true});
  env.inject({.op = FaultOp::REMOVE, .pretend = true});
  env.inject({.op = FaultOp::CLEAR_ARCHIVE, .pretend = true});
  EXPECT_TRUE(env.rename("a", "b").ok());
  EXPECT_TRUE(env.remove("a").ok());
  EXPECT_TRUE(env.clear_archive("a").ok());
  EXPECT_EQ(tree("."), std::vector<std::string>{"a"});
  EXPECT_TRUE(env.archive_set("a"));
}

TEST_F(FaultEnvTest, AFillingDiskTakesWhatFitsThenRefusesEveryAppend) {
  FaultEnv env;
  env.set_disk_space(5);
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(env.create_new("f", &f).ok());
  EXPECT_TRUE(f->append(bytes_of("abc")).ok());
  EXPECT_EQ(f->append(bytes_of("defg")).message(), "No space left on device");
  EXPECT_FALSE(f->append(bytes_of("h")).ok());
  EXPECT_TRUE(f->append(bytes_of("")).ok());
  f->close();
  EXPECT_EQ(read_file("f"), "abcde");
}

TEST_F(FaultEnvTest, CapturesTheConsoleAndAProgramsStandardOutput) {
  FaultEnv env;
  env.print("text ");
  env.print_error("error\n");
  ProcessSpec proc;
  proc.argv = {"printf", "from the child"};
  int code = -1;
  ASSERT_TRUE(env.run_process(proc, &code).ok());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(env.out(), "text from the child");
  EXPECT_EQ(env.err(), "error\n");
  EXPECT_EQ(env.count(FaultOp::PRINT), 1);
  EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), 1);
  env.clear_console();
  EXPECT_EQ(env.out(), "");
}

}  // namespace
}  // namespace kestrune::platform_test
