// The tumblefern executable from outside: its options, exit statuses and messages, and what
// it leaves in the data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "core/save_store.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  // Stays -1 when the shell could not be started or the game was ended by a signal. A real exit
  // status lies between 0 and 255, so -1 cannot be taken for one.
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs the game with `args` (already quoted for the shell).
Outcome RunGame(const std::string& args, const std::string& env = "") {
  // `env` stands before the program, so the shell reads "NAME=value" as a variable for this one
  // command and the test's own environment stays as it was.
  std::string command = env + " " + TF_GAME_EXE + " " + args + " 2>&1";
  Outcome out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.output.append(buffer, n);
  // pclose waits for the child, so it comes after the output has been read to its end. Closing
  // earlier could cut off a game that is still writing.
  int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Directory iteration has no fixed order, so the names are sorted to let two listings be compared
// with ==.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Options, NumbersOutOfRangeOrInOtherFormsAreRefused) {
  // 5184001 is one above the largest count, 5184000, that is accepted below. The other entries are
  // forms that a lenient number parser might let through, such as hexadecimal, exponents, signs
  // and spaces.
  for (const char* frames : {"0", "-1", "99999999999", "5184001", "nan", "inf", "0x10", "1e3", " 5", "5 ", "+5", ""}) {
    SCOPED_TRACE(std::string("--frames '") + frames + "'");
    EXPECT_THROW(app::ParseOptions({"--frames", frames}), std::invalid_argument);
  }
  for (const char* minutes :
       {"0", "-1", "nan", "NAN", "inf", "infinity", "0x1p3", "1e3", "1441", "5.", ".", "1,5", ""}) {
    SCOPED_TRACE(std::string("--minutes '") + minutes + "'");
    EXPECT_THROW(app::ParseOptions({"--bot", "--minutes", minutes}), std::invalid_argument);
  }
  // This is 2 to the power 64, one more than a 64-bit unsigned seed can hold. The value one lower
  // must come through exactly.
  EXPECT_THROW(app::ParseOptions({"--seed", "18446744073709551616"}), std::invalid_argument);
  app::Options o = app::ParseOptions({"--frames", "5184000", "--minutes", "0.5", "--seed", "18446744073709551615"});
  EXPECT_EQ(o.frames, 5184000);
  EXPECT_EQ(o.botMinutes, 0.5);
  EXPECT_EQ(o.seed, 18446744073709551615ull);
  EXPECT_EQ(app::ParseOptions({"--minutes", "1440"}).botMinutes, 1440);
}

TEST(Executable, BadOptionsExitTwoWithTheUsage) {
  for (const char* args : {"--frames nan", "--minutes inf", "--frames 0x20", "--nope"}) {
    SCOPED_TRACE(args);
    Outcome out = RunGame(args);
    EXPECT_EQ(out.status, app::kExitUsage);
    EXPECT_THAT(out.output, HasSubstr("usage: tumblefern"));
  }
}

class ExecutableData : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::MakeTempDir("app-data"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ExecutableData, AHeadlessRunWhoseStartupFailedExitsNonZero) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the game starts.
  std::ofstream(dir_ / "myda.gsi") << "damaged";
  Outcome out = RunGame("--headless --frames 20 --data-dir " + dir_.string());
  EXPECT_EQ(out.status, app::kExitFailed) << out.output;
  EXPECT_THAT(out.output, HasSubstr("Logs.txt"));

  // With the file gone the same folder must work, which shows that the failure came from the
  // record and left nothing behind that blocks a later start.
  fs::remove(dir_ / "myda.gsi");
  out = RunGame("--headless --frames 20 --data-dir " + dir_.string());
  EXPECT_EQ(out.status, app::kExitOk) << out.output;
}

TEST_F(ExecutableData, PrintRecordsCreatesNoFolder) {
  // Two missing levels: a game that created the folder would have to create "never" first, and
  // that is what the check looks for.
  const fs::path missing = dir_ / "never" / "made";
  for (const std::string& how : {"--data-dir " + missing.string(), std::string()}) {
    // The first round names the folder by option, the second leaves the option out and names it by
    // environment variable.
    Outcome out = RunGame("--print-records " + how, how.empty() ? "TUMBLEFERN_DATA_DIR=" + missing.string() : "");
    EXPECT_NE(out.status, app::kExitOk);
    EXPECT_THAT(out.output, HasSubstr(missing.string()));
    EXPECT_FALSE(fs::exists(dir_ / "never"));
  }
}

// Unpaced frames run far faster than the network answers: a headless run on a played data
// folder must still reach the same scene every time, because each frame waits for the
// answers under way. The backend is an address where nothing listens (refused at once).
TEST_F(ExecutableData, AHeadlessRunOnAPlayedFolderEndsOnTheSameSceneEveryTime) {
  const std::string nowhere = " --backend https://127.0.0.1:1/api/ --probe https://127.0.0.1:1/api/health";
  const fs::path played = dir_ / "played";
  Outcome first = RunGame("--headless --frames 5000" + nowhere + " --data-dir " + played.string());
  ASSERT_EQ(first.status, app::kExitOk) << first.output;
  std::vector<std::string> ends;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path copy = dir_ / ("copy" + std::to_string(attempt));
    // A fresh copy for each attempt, so that what one run writes cannot change where the next one
    // begins.
    fs::copy(played, copy, fs::copy_options::recursive);
    Outcome out = RunGame("--headless --frames 600" + nowhere + " --data-dir " + copy.string());
    EXPECT_EQ(out.status, app::kExitOk) << out.output;
    // Keeps the text before the first " objects". If the words are missing, find gives npos and
    // the whole output is compared.
    ends.push_back(out.output.substr(0, out.output.find(" objects")));
  }
  for (const std::string& end : ends) EXPECT_EQ(end, ends.front());
  // past the start scene, which lets go only once the startup's answers are in
  EXPECT_THAT(ends.front(), Not(HasSubstr("scene \"Start\"")));
}

TEST_F(ExecutableData, ASecondGameOnTheSameDataFolderSaysSoAndTouchesNothing) {
  core::DataFolderLock running(dir_);  // the first game
  // Listed after the lock is taken, so a file made by the lock itself would be in both lists.
  const auto before = Entries(dir_);
  Outcome out = RunGame("--headless --frames 20 --data-dir " + dir_.string());
  EXPECT_EQ(out.status, app::kExitAlreadyRunning) << out.output;
  EXPECT_THAT(out.output, HasSubstr("already running"));
  EXPECT_EQ(Entries(dir_), before);
}

}  // namespace
