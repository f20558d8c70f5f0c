// Times a GUI program's start from the outside, as a user sees it: from
// just before the process starts to the first moment its window, found by
// title on the X display, shows painted content. Needs nothing from the
// program, so a release build and a bare baseline are timed alike.
//
// "Painted content" is a window whose middle third holds at least a few
// distinct colours: a window that is not yet drawn is one flat colour (or the
// root window's two-colour weave showing through), while the boot page draws
// its mark, title and anti-aliased text there.
//
//   startup_probe TITLE PROGRAM [ARGS...]
// prints "pid N" and "epoch MS" (the start on the wall clock, milliseconds
// since 1970, to set against times a page reports from Date.now()), then
// "mapped MS" and "painted MS" (milliseconds since the start), then waits
// until its standard input ends, ends the program with SIGTERM and exits.
// The caller can read the program's memory in between.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr int kMinColours = 6;
constexpr long kPollMicroseconds = 2000;
constexpr double kTimeoutMs = 30000;

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroy {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
struct XFreeDeleter {
  void operator()(void* p) const { XFree(p); }
};

// A window that vanishes or is not viewable between two calls is no error
// here: it is looked at again on the next poll.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The viewable top-level window with this title, or None.
Window find_window(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || !name) continue;
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes attributes{};
    if (match && XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      return children[i];
    }
  }
  return None;
}

bool shows_content(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 3 ||
      attributes.height < 3) {
    return false;
  }
  const int width = attributes.width / 3, height = attributes.height / 3;
  std::unique_ptr<XImage, ImageDestroy> image(
      XGetImage(display, window, width, height, width, height, AllPlanes, ZPixmap));
  if (!image) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      colours.insert(XGetPixel(image.get(), x, y));
      if (static_cast<int>(colours.size()) >= kMinColours) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  // A display busy with the last run's clients going away now and then
  // turns a connection down; that says nothing about the program.
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  for (int attempt = 0; !display && attempt < 50; ++attempt) {
    usleep(100'000);
    display.reset(XOpenDisplay(nullptr));
  }
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);

  const double start = now_ms();
  const double start_epoch = epoch_ms();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  if (child < 0) return 1;
  std::printf("pid %d\nepoch %.1f\n", static_cast<int>(child), start_epoch);
  std::fflush(stdout);

  Window window = None;
  bool painted = false;
  while (!painted && now_ms() - start < kTimeoutMs) {
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "the program ended before it painted\n");
      return 1;
    }
    if (window == None && (window = find_window(display.get(), argv[1])) != None) {
      std::printf("mapped %.1f\n", now_ms() - start);
      std::fflush(stdout);
    }
    if (window != None && shows_content(display.get(), window)) {
      std::printf("painted %.1f\n", now_ms() - start);
      std::fflush(stdout);
      painted = true;
      break;
    }
    usleep(kPollMicroseconds);
  }
  if (!painted) std::fprintf(stderr, "no painted window titled \"%s\"\n", argv[1]);

  // The caller reads what it needs, then closes our input.
  char buffer[256];
  while (fgets(buffer, sizeof buffer, stdin)) {
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return painted ? 0 : 1;
}
