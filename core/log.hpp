#pragma once

// The program's log: one line per event, "<UTC time> <LEVEL> <text>", in a
// file of bounded size that rotates into numbered older files. Any thread
// may write; a line is queued under a short lock and a writer thread of the
// log's own does the file work, so a slow or stalled disk never holds up the
// event loop. A folder that cannot be written is reported once on standard
// error and the program goes on without the file.
//
// The log takes plain text only, never a request, a header or a stored
// sign-in: what reaches it is what a caller chose to describe. Addresses go
// in through loggable_url(), which keeps neither user info nor query.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_descriptor.hpp"

namespace corvane {

enum class LogLevel { Error, Warning, Info, Debug };

// "ERROR", "WARN", "INFO", "DEBUG": the word a line carries.
std::string_view level_word(LogLevel level);
// "error", "warning" (or "warn"), "info", "debug", in any case.
std::optional<LogLevel> parse_log_level(std::string_view text);

struct LogConfig {
  // Where the files live; empty keeps no file at all.
  std::filesystem::path directory;
  std::string file_name = "corvane.log";
  // A file is rotated before a line would take it past this size, so the
  // log never holds more than max_file_bytes * (kept_files + 1).
  std::uintmax_t max_file_bytes = 1024 * 1024;
  // Older files kept: <file_name>.1 (the newest) to <file_name>.<kept_files>.
  int kept_files = 3;
  LogLevel level = LogLevel::Info;
};

// Longest text a line keeps (bytes); the rest is cut at a character.
inline constexpr std::size_t max_log_text_bytes = 4096;
// Lines waiting for the writer beyond this are dropped and counted.
inline constexpr std::size_t max_queued_log_lines = 2048;

class Log {
 public:
  explicit Log(LogConfig config);
  // Writes what is queued, then stops the writer.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  const LogConfig& config() const { return config_; }
  bool enabled(LogLevel level) const { return level <= config_.level; }

  // Thread-safe; returns without waiting for the file. Line breaks and
  // other control characters in `text` become spaces: one event, one line.
  void write(LogLevel level, std::string_view text);
  void error(std::string_view text) { write(LogLevel::Error, text); }
  void warning(std::string_view text) { write(LogLevel::Warning, text); }
  void info(std::string_view text) { write(LogLevel::Info, text); }
  void debug(std::string_view text) { write(LogLevel::Debug, text); }

  // For the reports the program has always made on standard error: `text`
  // goes there as it is, on a line of its own, and into the log.
  void report(LogLevel level, std::string_view text);

  // Waits until every line written before the call is in the file (or
  // dropped because the file cannot be written).
  void flush();

 private:
  void run_writer();
  void write_out(const std::string& line);
  bool open_file();
  void rotate();
  void give_up(const std::string& what, const std::string& why);

  const LogConfig config_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  // The writer thread's own; nobody else touches them.
  FileDescriptor file_;
  std::uintmax_t file_size_ = 0;
  bool unusable_ = false;
  std::thread writer_;
};

// `url` as a log line may show it: scheme, host, port and path, without
// user info, query or fragment. Text that is no absolute URL is replaced by
// "(无效地址)".
std::string loggable_url(std::string_view url);

// The last `count` lines of the log that `config` describes (its file, then
// the rotated ones) that `keep` accepts, oldest first.
std::vector<std::string> recent_lines(const LogConfig& config, std::size_t count,
                                      const std::function<bool(std::string_view line)>& keep);

// The last `count` error and warning lines, oldest first.
std::vector<std::string> recent_problems(const LogConfig& config, std::size_t count);

}  // namespace corvane
