#pragma once

// Testing builds only: a line appended to the file an environment variable
// names, for tests that watch what the native side shows (the download bar,
// the origin strip) without reading pixels.

#ifdef CORVANE_TESTING_BUILD

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <glib.h>

namespace corvane::platform::gtk {

inline void append_test_record(const char* variable, const std::string& line) {
  const char* path = g_getenv(variable);
  if (path == nullptr) return;
  const std::string text = line + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace corvane::platform::gtk

#endif
