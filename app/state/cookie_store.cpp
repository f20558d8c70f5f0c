#include "app/state/cookie_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "app/state/file_io.hpp"
#include "core/path_text.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The files SQLite keeps beside a database; a hot journal belongs to the
// database it was written for and goes with it.
constexpr std::array<std::string_view, 3> companion_suffixes{"-journal", "-wal", "-shm"};

constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

fs::path companion(const fs::path& path, std::string_view suffix) {
  fs::path file = path;
  file += std::string(suffix);
  return file;
}

struct Verdict {
  CookieStoreCheck::Outcome outcome = CookieStoreCheck::Outcome::Usable;
  std::string problem;
};

Verdict broken(std::string problem) { return {CookieStoreCheck::Outcome::SetAside, std::move(problem)}; }

// Whether what bears `path`'s name is something SQLite could open as a plain
// file: nothing at all, or a regular file that is not a link.
std::optional<std::string> odd_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return path.filename().string() + " " + open_problem_text(OpenProblem{0, static_cast<mode_t>(st.st_mode & S_IFMT)});
}

struct DatabaseClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// SQLite's own look at the database: opened without following a link and
// without waiting for any lock, then its quick integrity check.
Verdict sqlite_verdict(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  std::unique_ptr<sqlite3, DatabaseClose> db(raw);
  if (opened != SQLITE_OK) return broken(std::string("无法打开：") + sqlite3_errstr(opened));
  sqlite3_busy_timeout(db.get(), 0);
  sqlite3_stmt* raw_statement = nullptr;
  int step = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &raw_statement, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement, sqlite3_finalize);
  std::string answer;
  if (step == SQLITE_OK) {
    step = sqlite3_step(statement.get());
    if (step == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement.get(), 0);
      answer = text ? reinterpret_cast<const char*>(text) : "";
      step = SQLITE_OK;
    }
  }
  const int primary = step & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return {CookieStoreCheck::Outcome::InUse, "正被其他程序占用"};
  }
  if (step != SQLITE_OK && step != SQLITE_DONE) return broken(std::string("已损坏：") + sqlite3_errstr(step));
  if (answer != "ok") return broken("已损坏：" + utf8_lossy(utf8_head_bytes(answer, 200)));
  return {};
}

Verdict look_at(const fs::path& path) {
  for (const auto suffix : companion_suffixes) {
    if (auto odd = odd_entry(companion(path, suffix))) return broken(*odd);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return {CookieStoreCheck::Outcome::Unusable, os_error_text(errno)};
  }
  if (S_ISDIR(st.st_mode)) return {CookieStoreCheck::Outcome::Unusable, open_problem_text(OpenProblem{0, S_IFDIR})};
  if (!S_ISREG(st.st_mode)) return broken(open_problem_text(OpenProblem{0, static_cast<mode_t>(st.st_mode & S_IFMT)}));
  auto file = open_regular_file(path, O_RDONLY, Links::Refuse);
  if (!file) {
    if (file.error().kind != 0) return broken(open_problem_text(file.error()));
    return {CookieStoreCheck::Outcome::Unusable, open_problem_text(file.error())};
  }
  // An empty file is a database yet to be written (an earlier start made it
  // for the engine).
  auto head = read_bounded(file->get(), 0);
  if (head) return {};
  char bytes[100];
  const ssize_t n = ::pread(file->get(), bytes, sizeof bytes, 0);
  if (n < static_cast<ssize_t>(sizeof bytes)) return broken("文件不完整");
  if (std::string_view(bytes, sqlite_header.size()) != sqlite_header) return broken("不是 SQLite 数据库");
  return sqlite_verdict(path);
}

// Moves the entry at `path` out of the way, keeping it beside under
// "<name>.broken-<time>": never opened, a link kept as a link.
Status<std::string> set_aside(const fs::path& path, fs::path* kept) {
  auto beside = keep_beside(path, "broken");
  if (!beside) return fail(std::move(beside.error()));
  if (beside->empty()) return Unit{};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  if (kept) *kept = std::move(beside.value());
  return Unit{};
}

}  // namespace

CookieStoreCheck check_cookie_store(const fs::path& path) {
  CookieStoreCheck check;
  check.path = path;
  Verdict verdict = look_at(path);
  check.outcome = verdict.outcome;
  check.problem = std::move(verdict.problem);
  if (check.outcome != CookieStoreCheck::Outcome::SetAside) return check;
  if (auto moved = set_aside(path, &check.kept); !moved) {
    check.outcome = CookieStoreCheck::Outcome::Unusable;
    check.problem += "；无法移开：" + moved.error();
    return check;
  }
  for (const auto suffix : companion_suffixes) {
    if (auto moved = set_aside(companion(path, suffix), nullptr); !moved) {
      check.outcome = CookieStoreCheck::Outcome::Unusable;
      check.problem += "；无法移开 " + std::string(suffix) + "：" + moved.error();
      return check;
    }
  }
  return check;
}

std::string cookie_store_report(const CookieStoreCheck& check) {
  const std::string where = utf8_lossy(check.path.string());
  switch (check.outcome) {
    case CookieStoreCheck::Outcome::Usable: return {};
    case CookieStoreCheck::Outcome::SetAside:
      return "Corvane：Cookie 存储无法使用（" + check.problem + "），已另存为 " + utf8_lossy(check.kept.string()) +
             "，改用新的存储：" + where;
    case CookieStoreCheck::Outcome::InUse:
    case CookieStoreCheck::Outcome::Unusable:
      return "Corvane：Cookie 存储无法使用（" + check.problem + "），本次运行的 Cookie 不会保存：" + where;
  }
  return {};
}

}  // namespace corvane
