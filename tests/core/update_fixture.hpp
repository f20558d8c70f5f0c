#pragma once

// What the update install tests share: packages written at test time with
// libarchive's writer (hostile ones included), a scratch bundle beside which
// the install works, a listing that shows any change to it or any debris
// left next to it, and a stand-in for the signature check.

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/update/install.hpp"

namespace corvane::update::testing_support {

namespace fs = std::filesystem;

struct Entry {
  enum class Kind { File, Directory, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, a link's target
  mode_t mode = 0644;
};

inline Entry file(std::string path, std::string content, mode_t mode = 0644) {
  return {std::move(path), Entry::Kind::File, std::move(content), mode};
}
inline Entry directory(std::string path, mode_t mode = 0755) {
  return {std::move(path), Entry::Kind::Directory, {}, mode};
}
inline Entry symlink(std::string path, std::string target) {
  return {std::move(path), Entry::Kind::Symlink, std::move(target), 0777};
}

// A well-formed bundle: the program, a library directory and an in-tree link.
inline std::vector<Entry> good_bundle(std::string program = "#!/bin/sh\necho new\n") {
  return {directory("./"),
          directory("bin/"),
          file("bin/corvane", std::move(program), 0755),
          directory("lib/"),
          file("lib/data.txt", "new data"),
          file("lib/说明.txt", "中文名"),
          symlink("lib/current", "data.txt"),
          symlink("share/up", "../lib/data.txt")};
}

// The tar.gz of `entries`, in order, exactly as given (no path clean-up).
inline std::string make_package(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Names as raw bytes: the tests run in the C locale, which has no
  // conversion for Chinese names.
  archive_write_set_format_option(a, "pax", "hdrcharset", "BINARY");
  // No padding after the compressed stream: a cut package is really cut.
  archive_write_set_bytes_in_last_block(a, 1);
  const auto append = [](archive*, void* user, const void* bytes, size_t length) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), length);
    return static_cast<la_ssize_t>(length);
  };
  EXPECT_EQ(archive_write_open(a, &out, nullptr, append, nullptr), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case Entry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (e.kind == Entry::Kind::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Everything under `dir`: type and mode, inode (a copy is not the same
// tree), a link's target, a file's bytes.
inline std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + " #" + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) value += " -> " + fs::read_symlink(item.path()).string();
    if (S_ISREG(st.st_mode)) value += " " + read_file(item.path());
    out[item.path().lexically_relative(dir).string()] = value;
  }
  return out;
}

// A temporary directory holding `parent/corvane`, an installed bundle, and
// room for package files outside `parent`.
class ScratchBundle {
 public:
  ScratchBundle() {
    std::string pattern = (fs::path(::testing::TempDir()) / "corvane-update-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(bundle() / "bin");
    fs::create_directories(bundle() / "lib");
    write_file(bundle() / "bin/corvane", "#!/bin/sh\necho old\n");
    fs::permissions(bundle() / "bin/corvane", fs::perms(0755));
    write_file(bundle() / "lib/old.txt", "old data");
    fs::create_symlink("old.txt", bundle() / "lib/current");
    fs::permissions(bundle(), fs::perms(0750));
  }
  ~ScratchBundle() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ScratchBundle(const ScratchBundle&) = delete;
  ScratchBundle& operator=(const ScratchBundle&) = delete;

  const fs::path& root() const { return root_; }
  fs::path parent() const { return root_ / "parent"; }
  fs::path bundle() const { return parent() / "corvane"; }
  // The bundle and whatever lies beside it.
  std::map<std::string, std::string> state() const { return listing(parent()); }

  fs::path package_file(const std::string& bytes, const std::string& name = "package.tar.gz") const {
    write_file(root_ / name, bytes);
    return root_ / name;
  }

 private:
  fs::path root_;
};

// Stands in for the signature check: records the bytes it was fed and what
// the staging directory held when asked for its verdict.
class StandInCheck : public PackageCheck {
 public:
  explicit StandInCheck(std::optional<std::string> refusal = std::nullopt,
                        fs::path watched = {})
      : refusal_(std::move(refusal)), watched_(std::move(watched)) {}

  void update(std::string_view chunk) override { seen += chunk; }
  Status<std::string> finish(int) override {
    ++finishes;
    if (!watched_.empty()) at_verdict = listing(watched_);
    if (refusal_) return fail(*refusal_);
    return Unit{};
  }

  std::string seen;
  int finishes = 0;
  std::map<std::string, std::string> at_verdict;

 private:
  std::optional<std::string> refusal_;
  fs::path watched_;
};

// The signature check done by the minisign tool itself.
class MinisignCheck : public PackageCheck {
 public:
  MinisignCheck(fs::path dir, std::string signature_file, std::string key_file)
      : dir_(std::move(dir)), signature_(std::move(signature_file)), key_(std::move(key_file)) {}
  void update(std::string_view chunk) override { bytes_ += chunk; }
  Status<std::string> finish(int) override {
    write_file(dir_ / "received", bytes_);
    const std::string command = "minisign -Vq -m " + (dir_ / "received").string() + " -x " +
                                signature_ + " -p " + key_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return fail(std::string("签名无效"));
    return Unit{};
  }

 private:
  fs::path dir_;
  std::string signature_, key_, bytes_;
};

inline bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

}  // namespace corvane::update::testing_support
