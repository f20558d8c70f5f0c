// corvane-devserver: the demo server on 127.0.0.1, for trying the program
// without a real deployment. Prints its address (and a generated password
// when none is given) and runs until interrupted.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "tools/devserver/demo_server.hpp"

namespace {

void usage() {
  std::cerr << "usage: corvane-devserver [--port N] [--username NAME] [--password TEXT]\n"
               "                         [--delay-ms N] [--faults] [--cert FILE --key FILE]\n"
               "                         [--webapp DIR]\n"
               "  --port 0 (the default) picks a free port.\n"
               "  The password may also come from $CORVANE_DEVSERVER_PASSWORD; without\n"
               "  either, a random one is generated and printed.\n"
               "  --faults lets requests under /faults/<name>/api/v1/... ask for broken replies.\n";
}

std::string generated_password() {
  // Goes to stderr, so stdout carries just the address and account lines of a server that started.
  std::random_device device;
  constexpr char letters[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string password;
  // sizeof counts the terminating NUL, so 33 - 1 = 32 characters to pick from, with l, o, 0 and 1
  // left out because they are easily misread.
  for (int i = 0; i < 12; ++i) password += letters[device() % (sizeof letters - 1)];
  return password;
}

}  // namespace

int main(int argc, char** argv) {
  using corvane::devserver::DemoConfig;
  DemoConfig config;
  // Set before the arguments are parsed so that --webapp can replace it.
  config.webapp_dir = CORVANE_DEVSERVER_WEBAPP_DIR;
  long port = 0;
  std::optional<corvane::devserver::TlsFiles> tls;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the argument after the current option and moves i past it: for "--port 8080" at i = 1
    // it returns argv[2], and the loop goes on at 3. An option with nothing after it ends the
    // program with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    // std::stol throws when the text does not start with a number or is out of range for long;
    // both end in the usage text.
    try {
      if (arg == "--port") port = std::stol(value());
      else if (arg == "--username") config.username = value();
      else if (arg == "--password") config.password = value();
      else if (arg == "--delay-ms") config.event_delay = std::chrono::milliseconds(std::stol(value()));
      else if (arg == "--faults") config.faults = true;
      else if (arg == "--cert") cert = value();
      else if (arg == "--key") key = value();
      else if (arg == "--webapp") config.webapp_dir = value();
      else {
        usage();
        return arg == "--help" ? 0 : 2;
      }
    } catch (const std::exception&) {
      usage();
      return 2;
    }
  }
  // The range is checked while port is still a long, since the later cast to 16 bits would turn
  // 65536 into 0. The second test is true when just one of --cert and --key was given.
  if (port < 0 || port > 65535 || cert.empty() != key.empty()) {
    usage();
    return 2;
  }
  if (!cert.empty()) tls = corvane::devserver::TlsFiles{cert, key};

  bool generated = false;
  if (config.password.empty()) {
    // A variable that is set but empty counts as not set.
    if (const char* from_env = std::getenv("CORVANE_DEVSERVER_PASSWORD"); from_env && *from_env) {
      config.password = from_env;
    } else {
      config.password = generated_password();
      generated = true;
    }
  }
  // Copied now because config is moved into the server before these are printed.
  const std::string username = config.username;
  const std::string password = config.password;

  // Signals go to sigwait below, not to the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the server is constructed: new threads inherit the signal mask of the thread
  // that creates them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  corvane::devserver::DemoServer server(std::move(config), static_cast<std::uint16_t>(port), tls);
  if (!server.ok()) {
    std::cerr << "corvane-devserver: cannot listen on 127.0.0.1:" << port
              << (tls ? " (check the certificate and key)" : "") << "\n";
    return 1;
  }
  std::cout << "corvane-devserver listening on " << server.base_url() << "\n"
            << "  web application: " << server.base_url() << "/home/\n"
            << "  account: " << username;
  // A password the user supplied is not echoed.
  if (generated) std::cout << " / password: " << password;
  // The flush matters when stdout is a pipe, as the program blocks next.
  std::cout << std::endl;

  int received = 0;
  // Returns in the main thread, not in a signal handler, so stop() may lock and join freely.
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
