// The program's log: line shape and levels, the size bound across rotations,
// a folder that cannot be written, several writing threads, and the tail of
// problems that diagnostics show.

#include "core/log.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    std::string templ = (fs::temp_directory_path() / "corvane-log-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = templ;
  }
  ~LogTest() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  LogConfig config(std::uintmax_t max_bytes = 1024 * 1024, int kept = 3) const {
    LogConfig c;
    c.directory = root / "state" / "example.corvane.desktop";
    c.max_file_bytes = max_bytes;
    c.kept_files = kept;
    return c;
  }

  static std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  fs::path root;
};

const std::regex line_shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARN|INFO|DEBUG) .*)");

TEST_F(LogTest, OneLinePerEventWithTimeAndLevelBelowTheThreshold) {
  LogConfig c = config();
  c.level = LogLevel::Info;
  {
    Log log(c);
    log.error("出错了");
    log.warning("a warning");
    log.info("line one\nforged 2026-01-01T00:00:00.000Z ERROR line\r\tend");
    log.debug("not at this level");
  }
  const auto lines = lines_of(c.directory / "corvane.log");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, line_shape)) << line;
  EXPECT_TRUE(lines[0].ends_with(" ERROR 出错了"));
  EXPECT_TRUE(lines[1].ends_with(" WARN a warning"));
  EXPECT_TRUE(lines[2].ends_with(" INFO line one forged 2026-01-01T00:00:00.000Z ERROR line  end"));

  struct stat info{};
  ASSERT_EQ(::stat((c.directory / "corvane.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(c.directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LogTest, AnExistingFileAndFolderAreMadePrivate) {
  const LogConfig c = config();
  fs::create_directories(c.directory);
  fs::permissions(c.directory, fs::perms(0755));
  std::ofstream(c.directory / "corvane.log") << "2026-01-01T00:00:00.000Z INFO earlier\n";
  fs::permissions(c.directory / "corvane.log", fs::perms(0644));
  {
    Log log(c);
    log.info("later");
  }
  EXPECT_EQ(lines_of(c.directory / "corvane.log").size(), 2u);
  EXPECT_EQ(fs::status(c.directory / "corvane.log").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(c.directory).permissions(), fs::perms(0700));
}

TEST_F(LogTest, LevelsParseFromTheirNames) {
  const std::pair<const char*, std::optional<LogLevel>> cases[] = {
      {"error", LogLevel::Error}, {"WARNING", LogLevel::Warning}, {"warn", LogLevel::Warning},
      {" Info ", LogLevel::Info}, {"debug", LogLevel::Debug},     {"trace", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_log_level(text), want) << text;
}

TEST_F(LogTest, RotationKeepsTheNewestLinesWithinTheBound) {
  struct Case {
    std::uintmax_t max_bytes;
    int kept;
    int lines;
    std::vector<std::string> files;  // expected to exist afterwards
  };
  // Every line is 64 bytes: time (24), level and spaces (6), text (33), newline.
  const Case cases[] = {
      {640, 3, 5, {"corvane.log"}},                                     // fits in one file
      {640, 3, 10, {"corvane.log"}},                                    // exactly full
      {640, 3, 11, {"corvane.log", "corvane.log.1"}},                   // one rotation
      {640, 3, 100, {"corvane.log", "corvane.log.1", "corvane.log.2", "corvane.log.3"}},
      {640, 1, 100, {"corvane.log", "corvane.log.1"}},
      {640, 0, 100, {"corvane.log"}},
      {10, 2, 5, {"corvane.log", "corvane.log.1", "corvane.log.2"}},    // a line beyond the size
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.max_bytes << " bytes, " << test.kept << " kept, "
                                      << test.lines << " lines");
    fs::remove_all(root / "state");
    const LogConfig c = config(test.max_bytes, test.kept);
    {
      Log log(c);
      char number[16];
      for (int i = 0; i < test.lines; ++i) {
        std::snprintf(number, sizeof number, "%06d", i);
        log.info("event " + std::string(number) + " " + std::string(20, '.'));
      }
    }
    std::set<std::string> present;
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(c.directory)) {
      present.insert(entry.path().filename().string());
      total += entry.file_size();
      // A file holds more than the bound only when one line alone is larger.
      if (test.max_bytes >= 64) {
        EXPECT_LE(entry.file_size(), test.max_bytes) << entry.path();
      }
      EXPECT_EQ(entry.status().permissions(), fs::perms(0600)) << entry.path();
    }
    EXPECT_EQ(present, std::set<std::string>(test.files.begin(), test.files.end()));
    EXPECT_LE(total, std::max<std::uintmax_t>(test.max_bytes, 64) * (test.kept + 1));
    // The newest line is last in the current file; the rotated ones hold the
    // lines just before it, in order.
    std::vector<std::string> all;
    for (int n = test.kept; n >= 0; --n) {
      const auto path = n == 0 ? c.directory / "corvane.log" : c.directory / ("corvane.log." + std::to_string(n));
      for (auto& line : lines_of(path)) all.push_back(line);
    }
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < all.size(); ++i) {
      char want[16];
      std::snprintf(want, sizeof want, "%06d", test.lines - static_cast<int>(all.size() - i));
      EXPECT_NE(all[i].find(want), std::string::npos) << all[i];
    }
  }
}

TEST_F(LogTest, AFolderThatCannotBeWrittenIsReportedOnceAndNothingElseChanges) {
  std::ofstream(root / "state") << "a file where the folder should be";
  const LogConfig c = config();
  ::testing::internal::CaptureStderr();
  {
    Log log(c);
    for (int i = 0; i < 50; ++i) log.error("still running");
    log.flush();
    log.report(LogLevel::Warning, "Corvane：a report");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t notices = 0;
  for (std::size_t at = err.find("无法写入日志"); at != std::string::npos; at = err.find("无法写入日志", at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 1u) << err;
  EXPECT_NE(err.find((root / "state").string()), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("Corvane：a report\n")) << err;
  EXPECT_TRUE(fs::is_regular_file(root / "state"));
}

TEST_F(LogTest, LinesFromSeveralThreadsStayWhole) {
  const LogConfig c = config();
  constexpr int threads = 4, per_thread = 400;
  {
    Log log(c);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < per_thread; ++i) {
          log.info("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                   std::string(100, static_cast<char>('a' + t)));
          // Let the writer catch up now and then; the queue's bound is not
          // what this test is about.
          if (i % 100 == 99) log.flush();
        }
      });
    }
    for (auto& writer : writers) writer.join();
  }
  const std::regex whole(R"(.*Z INFO thread (\d) line (\d+) ([a-d])\3{99})");
  std::vector<int> next(threads, 0);
  for (const auto& line : lines_of(c.directory / "corvane.log")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(m[3].str()[0], 'a' + t) << line;
    // Each thread's lines come in the order it wrote them, none missing.
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << line;
  }
  EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

TEST_F(LogTest, RecentProblemsAreTheLastErrorsAndWarningsAcrossRotations) {
  const LogConfig c = config(200, 2);
  {
    Log log(c);
    log.error("first problem");
    log.info("ordinary");
    for (int i = 0; i < 6; ++i) {
      log.info("padding padding padding padding padding");
      if (i % 2 == 0) log.warning("problem " + std::to_string(i));
    }
    log.error("last problem");
  }
  const auto tail = recent_problems(c, 3);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_TRUE(tail[0].ends_with("WARN problem 2")) << tail[0];
  EXPECT_TRUE(tail[1].ends_with("WARN problem 4")) << tail[1];
  EXPECT_TRUE(tail[2].ends_with("ERROR last problem")) << tail[2];
  EXPECT_TRUE(recent_problems(config(), 0).empty());
  LogConfig missing = c;
  missing.directory = root / "nothing-here";
  EXPECT_TRUE(recent_problems(missing, 5).empty());
}

TEST_F(LogTest, AddressesKeepNeitherUserInfoNorQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@corp.example:8443/api/v1/auth/login?token=abc#frag",
       "https://corp.example:8443/api/v1/auth/login"},
      {"https://updates.example/desktop/stable.json", "https://updates.example/desktop/stable.json"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000/"},
      {"not an address?token=abc", "(无效地址)"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(loggable_url(url), want) << url;
}

}  // namespace
}  // namespace corvane
