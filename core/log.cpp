/*
 * Writes log lines to a size-limited file through one background thread, and reads recent lines
 * back. write() formats a line on the calling thread and queues it under mutex_; run_writer()
 * takes the whole queue at once and does the file work with the lock released, so a slow disk does
 * not hold up callers. The open file, its size and the unusable_ mark are touched on the writer's
 * path alone and need no lock. The first failure to open or write ends file logging for good,
 * while the queue goes on being emptied so that flush() and the destructor still finish.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

// "2026-12-15T19:13:09.123Z"
std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

// The text as one line of valid UTF-8 of bounded length.
std::string one_line(std::string_view text) {
  // Control bytes become spaces, so a line break inside a message cannot start a second entry that
  // is_problem_line() would take for a real one.
  std::string line = utf8_lossy(utf8_head_bytes(text, max_log_text_bytes));
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return line;
}

// Creates the missing folders of `directory`, each private to the user.
bool make_private_directories(const std::filesystem::path& directory, int& error_number) {
  std::filesystem::path built;
  for (const auto& part : directory) {
    built /= part;
    // EEXIST is also what a plain file under the name gives, hence the directory check after the
    // loop.
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error_number = errno;
    return false;
  }
  struct stat info{};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error_number = ENOTDIR;
    return false;
  }
  // Narrowed through a descriptor of the folder itself: a folder the user
  // made a link to one of theirs keeps its mode.
  FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid() && ::fstat(folder.get(), &info) == 0 && (info.st_mode & 0777) != 0700) {
    (void)::fchmod(folder.get(), 0700);
  }
  return true;
}

std::filesystem::path numbered(const LogConfig& config, int n) {
  return config.directory / (config.file_name + "." + std::to_string(n));
}

// A log file is rotated at about a mebibyte; one an older version or
// another configuration left larger is read no further than this.
constexpr std::size_t max_read_log_bytes = 16 * 1024 * 1024;

// Relies on the layout write() produces and the words of level_word(); the space after each word
// keeps a longer word such as "WARNING" from matching.
bool is_problem_line(std::string_view line) {
  // "<time> ERROR ..." or "<time> WARN ..."
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view rest = line.substr(space + 1);
  return rest.starts_with("ERROR ") || rest.starts_with("WARN ");
}

}  // namespace

std::string_view level_word(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warning: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
  }
  return "INFO";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  const std::string word = ascii_lower(trim(text));
  if (word == "error") return LogLevel::Error;
  if (word == "warning" || word == "warn") return LogLevel::Warning;
  if (word == "info") return LogLevel::Info;
  if (word == "debug") return LogLevel::Debug;
  return std::nullopt;
}

// Without a directory no thread is started: write() then queues nothing and flush() returns at
// once because writer_ is not joinable.
Log::Log(LogConfig config) : config_(std::move(config)) {
  if (!config_.directory.empty()) writer_ = std::thread([this] { run_writer(); });
}

Log::~Log() {
  {
    // Set under the mutex so that the writer cannot miss it between testing its condition and
    // going to sleep. The join waits until everything queued has been handled.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Log::write(LogLevel level, std::string_view text) {
  if (!enabled(level) || config_.directory.empty()) return;
  // The time is taken before the lock, so lines from two threads may stand in the file slightly
  // out of time order.
  std::string line = utc_now();
  line += ' ';
  line += level_word(level);
  line += ' ';
  line += one_line(text);
  line += '\n';
  {
    std::lock_guard lock(mutex_);
    // A full queue refuses the new line and keeps the older ones. No wake-up is needed, as a
    // non-empty queue already satisfies the writer's condition.
    if (queue_.size() >= max_queued_log_lines) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
    ++queued_total_;
  }
  wake_.notify_one();
}

// Standard error gets the text whatever the level; only the log file is subject to the level
// filter.
void Log::report(LogLevel level, std::string_view text) {
  std::cerr << text << '\n';
  write(level, text);
}

void Log::flush() {
  std::unique_lock lock(mutex_);
  // Waits just for lines queued before the call, so other threads that keep logging cannot prolong
  // it. Dropped lines are in neither total.
  const std::uint64_t target = queued_total_;
  drained_.wait(lock, [&] { return written_total_ >= target || !writer_.joinable(); });
}

void Log::run_writer() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_ > 0; });
    // Stopping alone does not end the loop: queued lines and a pending drop count are written
    // first.
    if (queue_.empty() && dropped_ == 0 && stopping_) return;
    std::deque<std::string> batch;
    batch.swap(queue_);
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    lock.unlock();
    if (dropped > 0) {
      // This notice precedes the batch although the lost lines came after it, since they were
      // refused while the queue was full.
      write_out(utc_now() + " WARN 日志写得太快，丢弃了 " + std::to_string(dropped) + " 行\n");
    }
    for (const std::string& line : batch) write_out(line);
    lock.lock();
    // Counts lines handled, even those write_out() could not store; otherwise flush() would wait
    // forever once the log is unusable.
    written_total_ += batch.size();
    drained_.notify_all();
  }
}

bool Log::open_file() {
  if (file_.valid()) return true;
  if (unusable_) return false;
  int error_number = 0;
  if (!make_private_directories(config_.directory, error_number)) {
    give_up(config_.directory.string(), os_error_text(error_number));
    return false;
  }
  const std::filesystem::path path = config_.directory / config_.file_name;
  // Whatever else bears the name (a FIFO would hold the writer, and with it
  // the program's exit, until a reader came) means no log for this run.
  auto opened = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, Links::Refuse, 0600);
  struct stat info{};
  if (!opened || ::fstat(opened->get(), &info) != 0) {
    give_up(path.string(), opened ? os_error_text(errno) : open_problem_text(opened.error()));
    return false;
  }
  FileDescriptor fd = std::move(opened.value());
  // A file left by an older version, or made under a loose umask, is
  // narrowed: the log tells what the user did and when.
  if ((info.st_mode & 0777) != 0600) (void)::fchmod(fd.get(), 0600);
  file_ = std::move(fd);
  // Starting from the existing size makes content from earlier runs count towards the rotation
  // limit.
  file_size_ = static_cast<std::uintmax_t>(info.st_size);
  return true;
}

void Log::rotate() {
  file_.reset();
  std::error_code ignored;
  if (config_.kept_files <= 0) {
    std::filesystem::remove(config_.directory / config_.file_name, ignored);
    return;
  }
  std::filesystem::remove(numbered(config_, config_.kept_files), ignored);
  // Goes from the highest number down so that no rename overwrites a file still to be moved. With
  // three kept files, .3 is removed, .2 becomes .3, .1 becomes .2, and the current file becomes
  // .1.
  for (int n = config_.kept_files - 1; n >= 1; --n) {
    std::filesystem::rename(numbered(config_, n), numbered(config_, n + 1), ignored);
  }
  std::filesystem::rename(config_.directory / config_.file_name, numbered(config_, 1), ignored);
}

void Log::write_out(const std::string& line) {
  if (!open_file()) return;
  // An empty file is not rotated, so a single line longer than the limit is still written, alone,
  // instead of pushing out older files.
  if (file_size_ > 0 && file_size_ + line.size() > config_.max_file_bytes) {
    rotate();
    if (!open_file()) return;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so the rest is sent again from where it stopped; an
    // interrupted call is repeated.
    const ssize_t n = ::write(file_.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      give_up((config_.directory / config_.file_name).string(), os_error_text(n < 0 ? errno : ENOSPC));
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  file_size_ += line.size();
}

void Log::give_up(const std::string& what, const std::string& why) {
  // Both steps are needed: open_file() tests the open descriptor before unusable_, so a file left
  // open would go on being used. The mark also keeps this message from repeating.
  file_.reset();
  unusable_ = true;
  std::cerr << "Corvane：无法写入日志（" << utf8_lossy(what) << "：" << why << "），本次运行不再记录日志\n";
}

// Puts together only scheme, host and path, so a query or fragment stays out of the log; an
// address that does not parse is not echoed either.
std::string loggable_url(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed.ok()) return "(无效地址)";
  std::string out = parsed->protocol_api();
  if (parsed->host()) out += "//" + parsed->host_api();
  out += parsed->pathname();
  return out;
}

std::vector<std::string> recent_problems(const LogConfig& config, std::size_t count) {
  return recent_lines(config, count, is_problem_line);
}

std::vector<std::string> recent_lines(const LogConfig& config, std::size_t count,
                                      const std::function<bool(std::string_view line)>& keep) {
  std::vector<std::string> newest_first;
  if (config.directory.empty() || count == 0) return newest_first;
  // Goes from the current file to older ones and stops once enough lines are found. With count 3,
  // two matches in the current file and five in .1, it takes both and then the last one of .1; the
  // final reversal returns them oldest first. A file that is absent or unreadable is skipped, and
  // lines still queued in a running Log are not seen.
  for (int n = 0; n <= config.kept_files && newest_first.size() < count; ++n) {
    const auto path = n == 0 ? config.directory / config.file_name : numbered(config, n);
    // Only the program's own files: a FIFO under the name would hold the
    // reader (a diagnostics run) for ever, a link may lead anywhere.
    auto file = open_regular_file(path, O_RDONLY, Links::Refuse);
    if (!file) continue;
    auto text = read_bounded(file->get(), max_read_log_bytes);
    if (!text) continue;
    std::vector<std::string> problems;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (keep(line)) problems.push_back(utf8_lossy(line));
    }
    for (auto it = problems.rbegin(); it != problems.rend() && newest_first.size() < count; ++it) {
      newest_first.push_back(std::move(*it));
    }
  }
  return {newest_first.rbegin(), newest_first.rend()};
}

}  // namespace corvane
