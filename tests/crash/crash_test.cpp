// Kills a writer of the settings or the window-state file with SIGKILL at
// random moments, a thousand times each, and reads the file after every
// kill: it must always hold exactly what one whole save wrote, never an
// empty, torn or missing file, and never an older save than before the kill.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/file_io.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/window_state.hpp"
#include "tests/crash/numbered_saves.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kills = 1000;
// Kill delays after the writer says it is ready: up to a few saves' time.
constexpr int max_delay_us = 3000;

struct Writer {
  const char* kind;
  const char* file_name;
  // Writes save number 0 (and whatever else every save must keep).
  std::function<void(const fs::path&)> seed;
  // The number of the whole save the text is, or nothing.
  std::function<std::optional<std::uint32_t>(const std::string&)> save_number;
};

std::optional<std::uint32_t> settings_save(const std::string& text) {
  const auto n = crash::settings_number(parse_settings(text));
  if (!n || text != format_settings(crash::numbered_settings(*n))) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> window_save(const std::string& text) {
  const auto states = parse_window_states(text);
  const auto main = states.find(crash::window_label);
  if (main == states.end()) return std::nullopt;
  const std::uint32_t n = main->second.width;
  const std::map<std::string, platform::WindowState> whole{
      {crash::window_label, crash::numbered_window(n)},
      {crash::bystander_label, crash::bystander_window()}};
  if (text != format_window_states(whole)) return std::nullopt;
  return n;
}

const Writer writers[] = {
    {"settings", "settings.json",
     [](const fs::path& file) {
       ASSERT_TRUE(write_file_atomically(file, format_settings(crash::numbered_settings(0))));
     },
     settings_save},
    {"window", ".window-state.json",
     [](const fs::path& file) {
       ASSERT_TRUE(save_window_state(file, crash::bystander_label, crash::bystander_window()));
       ASSERT_TRUE(save_window_state(file, crash::window_label, crash::numbered_window(0)));
     },
     window_save},
};

// Names the case in test output instead of dumping the struct's bytes.
void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.kind; }

// Starts the writer and returns its pid once it has said "ready".
pid_t start_writer(const char* kind, const fs::path& file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(CORVANE_CRASH_WRITER, CORVANE_CRASH_WRITER, kind, file.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char ready[6] = {};
  std::size_t got = 0;
  while (pid > 0 && got < sizeof ready) {
    const ssize_t n = ::read(out[0], ready + got, sizeof ready - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(out[0]);
  if (got != sizeof ready) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

class KilledWriter : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "corvane-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(KilledWriter, FileIsAlwaysOneWholeSave) {
  const Writer& writer = GetParam();
  const fs::path file = dir_ / writer.file_name;
  writer.seed(file);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, max_delay_us);

  std::uint32_t last = 0;
  for (int kill = 0; kill < kills; ++kill) {
    const pid_t pid = start_writer(writer.kind, file);
    ASSERT_GT(pid, 0) << "the writer did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself (status " << status << ")";

    const auto text = read_whole_file(file);
    ASSERT_TRUE(text) << "missing after kill " << kill;
    const auto n = writer.save_number(*text);
    ASSERT_TRUE(n) << "not one whole save after kill " << kill << ":\n" << text->substr(0, 400);
    ASSERT_GE(*n, last) << "an older save came back after kill " << kill;
    last = *n;
  }
  // The kills must have landed among the saves, not only before the first.
  EXPECT_GT(last, static_cast<std::uint32_t>(kills / 10));

  // Killed writers leave temporary files; the next save clears them away.
  writer.seed(file);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{writer.file_name});
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter, ::testing::ValuesIn(writers),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace corvane
