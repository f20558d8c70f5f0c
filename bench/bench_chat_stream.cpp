// The chat answer's way to the page, end to end: a page call of chat_send
// through the dispatcher, the API client over a real loopback HTTP
// connection to an in-process server, the event-stream reader, the chat
// event and the page channel, up to the platform's hand-over. Three figures:
//
//  - latency of a paced stream (one event per millisecond): from the server's
//    write to the platform's hand-over (includes the loopback hop and the
//    worker's wake-up), and from libcurl's socket read to the hand-over
//    (the native part alone; see the recv hook below); beside it the same
//    pacing over a bare loopback socket, the machine's own share;
//  - events per second of a stream sent as fast as the server can, every
//    event checked at the page for order and content;
//  - resident memory while 10 MB and 100 MB streams pass through, with a page
//    that counts messages and drops them.
//
// Google Benchmark runs each case a few times; a table of medians follows.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "app/platform/headless/headless_platform.hpp"
#include "app/platform/headless/memory_vault.hpp"
#include "app/state/settings_store.hpp"
#include "app/headless_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// When the calling thread last got bytes from a socket. Only the bench has
// this: it replaces recv() below, so the chat's worker thread (the one that
// runs libcurl and hands events to the page) marks each chunk as it leaves
// the kernel, without any change to the client.
thread_local std::int64_t last_recv_ns = 0;
std::atomic<std::uint64_t> hooked_recvs{0};

}  // namespace

// libcurl reads plain-HTTP sockets with recv(); the program's own definition
// comes before libc's in symbol lookup, so libcurl's calls land here.
extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  using Recv = ssize_t (*)(int, void*, size_t, int);
  static const Recv real = reinterpret_cast<Recv>(::dlsym(RTLD_NEXT, "recv"));
  const ssize_t got = real(fd, buffer, length, flags);
  if (got > 0) {
    last_recv_ns = now_ns();
    hooked_recvs.fetch_add(1, std::memory_order_relaxed);
  }
  return got;
}

namespace {

constexpr const char* kToken = "bench-token";
constexpr std::uint64_t kChannelId = 7;

// --- the server -------------------------------------------------------------

// Delta texts as a model streams them: a few characters to a sentence,
// Chinese and Latin, some with characters JSON must escape.
const std::vector<std::string>& piece_texts() {
  static const std::vector<std::string> texts = {
      "根据", "您提供的案件材料，", "本案的争议焦点", "在于合同第十二条",
      "the court ", "held that ", "“违约金”条款", "是否有效。",
      "\n\n", "1. ", "参见《民法典》第五百八十五条", "；",
      "search results: ", "\"quoted\" text", "知识库", "检索到 3 条相关判例。",
  };
  return texts;
}

// The same pieces as JSON string literals, ready to paste into an event.
const std::vector<std::string>& piece_literals() {
  static const std::vector<std::string> literals = [] {
    std::vector<std::string> out;
    for (const auto& text : piece_texts()) out.push_back(nlohmann::json(text).dump());
    return out;
  }();
  return literals;
}

void append_event(std::string& out, std::uint64_t seq, std::int64_t sent_ns) {
  out += "event: delta\ndata: {\"seq\":";
  out += std::to_string(seq);
  out += ",\"t\":";
  out += std::to_string(sent_ns);
  out += ",\"text\":";
  out += piece_literals()[seq % piece_literals().size()];
  out += "}\n\n";
}

// What the next chat answer looks like.
struct Scenario {
  enum class Kind {
    Paced,  // one event per write, `interval` apart, `events` of them
    Flood,  // as fast as the socket takes them, written in batches
  };
  Kind kind = Kind::Paced;
  std::uint64_t events = 0;        // Paced, and Flood when `bytes` is 0
  std::uint64_t bytes = 0;         // Flood: stop once this many bytes went out
  std::chrono::microseconds interval{1000};
};

// A chat endpoint that streams the scenario set last. TCP_NODELAY is on, as
// with the usual event-stream servers: a paced stream must not wait for the
// client's delayed acknowledgement.
class StreamServer {
 public:
  StreamServer() {
    server_.set_tcp_nodelay(true);
    server_.Post("/api/v1/chat", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
        res.status = 401;
        res.set_content(R"({"detail":"未登录"})", "application/json");
        return;
      }
      Scenario scenario;
      {
        std::lock_guard lock(mutex_);
        scenario = scenario_;
      }
      res.set_chunked_content_provider(
          "text/event-stream", [scenario](std::size_t, httplib::DataSink& sink) {
            if (!stream(scenario, sink)) return false;
            sink.done();
            return true;
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stream server: cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~StreamServer() {
    server_.stop();
    thread_.join();
  }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set(Scenario scenario) {
    std::lock_guard lock(mutex_);
    scenario_ = scenario;
  }

 private:
  static bool stream(const Scenario& scenario, httplib::DataSink& sink) {
    std::string buffer;
    if (scenario.kind == Scenario::Kind::Paced) {
      const auto start = Clock::now();
      for (std::uint64_t seq = 0; seq < scenario.events; ++seq) {
        std::this_thread::sleep_until(start + scenario.interval * static_cast<std::int64_t>(seq + 1));
        buffer.clear();
        append_event(buffer, seq, now_ns());
        if (!sink.write(buffer.data(), buffer.size())) return false;
      }
      return true;
    }
    constexpr std::size_t batch = 16 * 1024;
    std::uint64_t sent = 0;
    for (std::uint64_t seq = 0;; ++seq) {
      const bool enough = scenario.bytes > 0 ? sent >= scenario.bytes : seq >= scenario.events;
      if (enough || buffer.size() >= batch) {
        if (!buffer.empty() && !sink.write(buffer.data(), buffer.size())) return false;
        sent += buffer.size();
        buffer.clear();
        if (enough) return true;
      }
      append_event(buffer, seq, now_ns());
    }
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  Scenario scenario_;
};

// --- the page ---------------------------------------------------------------

// The headless platform with its channel hand-over replaced: the page either
// keeps every message with its arrival time, or counts messages and drops
// them (a recording page grows with the stream by design).
class PagePlatform final : public corvane::platform::Platform {
 public:
  enum class Mode { Record, Count };
  struct Arrival {
    std::int64_t handed_ns;
    std::int64_t received_ns;  // the worker's last socket read before it
    std::uint64_t index;
    std::string json;
  };

  explicit PagePlatform(corvane::platform::HeadlessPlatform& inner) : inner_(inner) {}

  void start(Mode mode, std::size_t expected) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    arrivals_.clear();
    arrivals_.shrink_to_fit();
    if (mode == Mode::Record) arrivals_.reserve(expected);
    count_ = 0;
    bytes_ = 0;
    out_of_order_ = 0;
  }
  std::vector<Arrival> take_arrivals() {
    std::lock_guard lock(mutex_);
    return std::move(arrivals_);
  }
  std::uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::uint64_t out_of_order() const {
    std::lock_guard lock(mutex_);
    return out_of_order_;
  }

  // A page that takes every hand-over at once.
  void send_channel_messages(const std::string&, std::uint64_t channel_id, std::uint64_t first_index,
                             std::vector<std::string> messages, std::function<void()> taken) override {
    const std::int64_t handed = now_ns();
    {
      std::lock_guard lock(mutex_);
      for (auto& json : messages) {
        const std::uint64_t index = first_index++;
        if (channel_id != kChannelId || index != count_) ++out_of_order_;
        ++count_;
        bytes_ += json.size();
        if (mode_ == Mode::Record) arrivals_.push_back({handed, last_recv_ns, index, std::move(json)});
      }
    }
    taken();
  }

  // Everything else is the headless platform's.
  corvane::Result<int, std::string> run(const corvane::platform::WindowConfig& window,
                                        std::function<corvane::Status<std::string>()> ready) override {
    return inner_.run(window, std::move(ready));
  }
  void post(std::function<void()> task) override { inner_.post(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    inner_.post_after(delay, std::move(task));
  }
  void quit(int exit_code) override { inner_.quit(exit_code); }
  void restart() override { inner_.restart(); }
  bool has_window(const std::string& label) const override { return inner_.has_window(label); }
  corvane::Status<std::string> load_url(const std::string& label, const std::string& url) override {
    return inner_.load_url(label, url);
  }
  std::string current_url(const std::string& label) const override { return inner_.current_url(label); }
  corvane::Status<std::string> set_background(const std::string& label,
                                              corvane::platform::Rgba colour) override {
    return inner_.set_background(label, colour);
  }
  void show_origin_strip(const std::string& label, bool shown) override { inner_.show_origin_strip(label, shown); }
  void set_zoom_indicator(const std::string& label, std::optional<std::string> text) override {
    inner_.set_zoom_indicator(label, std::move(text));
  }
  std::optional<corvane::platform::WindowState> window_state(const std::string& label) const override {
    return inner_.window_state(label);
  }
  void evaluate_script_for(const std::string& label, const std::string& page_url,
                           std::string script) override {
    inner_.evaluate_script_for(label, page_url, std::move(script));
  }
  void start_drag(const std::string& label) override { inner_.start_drag(label); }
  std::optional<corvane::platform::WindowInfo> window_info(const std::string& label) const override {
    return inner_.window_info(label);
  }
  corvane::Status<std::string> window_action(const std::string& label,
                                             corvane::platform::WindowAction action) override {
    return inner_.window_action(label, action);
  }
  corvane::Status<std::string> apply_window_state(const std::string& label,
                                                  const corvane::platform::WindowState& state) override {
    return inner_.apply_window_state(label, state);
  }
  void set_window_event_handler(
      std::function<void(const corvane::platform::WindowEvent& event)> handler) override {
    inner_.set_window_event_handler(std::move(handler));
  }
  void set_page_hooks(corvane::platform::PageHooks hooks) override { inner_.set_page_hooks(std::move(hooks)); }
  corvane::Status<std::string> open_external(const std::string& url) override { return inner_.open_external(url); }
  void set_call_handler(std::function<void(corvane::platform::PageCall)> handler) override {
    inner_.set_call_handler(std::move(handler));
  }
  void set_load_finished_handler(std::function<void(std::string url)> handler) override {
    inner_.set_load_finished_handler(std::move(handler));
  }
  void set_exit_handler(std::function<void()> handler) override {
    inner_.set_exit_handler(std::move(handler));
  }
  corvane::Status<std::string> set_menu(const corvane::platform::Menu& menu,
                                        std::function<void(const std::string& id)> on_item) override {
    return inner_.set_menu(menu, std::move(on_item));
  }
  corvane::Status<std::string> set_page_menus(
      std::vector<corvane::platform::Menu> menus,
      std::function<void(std::size_t menu, const std::string& id)> on_item) override {
    return inner_.set_page_menus(std::move(menus), std::move(on_item));
  }
  corvane::Status<std::string> popup_menu(const std::string& label, corvane::platform::Menu menu,
                                          std::optional<corvane::platform::ViewPoint> at,
                                          std::function<void(const std::string& id)> on_item) override {
    return inner_.popup_menu(label, std::move(menu), at, std::move(on_item));
  }
  void show_about(corvane::platform::AboutDialog about, std::function<void()> on_copy) override {
    inner_.show_about(std::move(about), std::move(on_copy));
  }
  void show_message(corvane::platform::MessageDialog dialog,
                    std::function<void(bool ok)> answered) override {
    inner_.show_message(std::move(dialog), std::move(answered));
  }
  void show_page_dialog(corvane::platform::PageDialog dialog,
                        std::function<void(corvane::platform::PageDialogAnswer answer)> answered) override {
    inner_.show_page_dialog(std::move(dialog), std::move(answered));
  }
  void close_page_dialog() override { inner_.close_page_dialog(); }
  corvane::platform::EnvironmentInfo environment() const override { return inner_.environment(); }
  void ask_credentials(corvane::platform::CredentialPrompt prompt,
                       std::function<void(std::optional<corvane::platform::CredentialAnswer>)> answered) override {
    inner_.ask_credentials(std::move(prompt), std::move(answered));
  }
  void choose_files(corvane::platform::FileDialog dialog,
                    std::function<void(std::vector<std::string> paths)> chosen) override {
    inner_.choose_files(std::move(dialog), std::move(chosen));
  }
  std::optional<std::string> user_folder(corvane::platform::UserFolder which) const override {
    return inner_.user_folder(which);
  }
  void copy_text(std::string text) override { inner_.copy_text(std::move(text)); }
  void set_tray(const std::string& id, corvane::platform::Tray tray,
                std::function<void(const std::string& item)> on_item,
                std::function<void(bool available)> on_availability) override {
    inner_.set_tray(id, std::move(tray), std::move(on_item), std::move(on_availability));
  }
  void remove_tray(const std::string& id) override { inner_.remove_tray(id); }
  bool tray_available(const std::string& id) const override { return inner_.tray_available(id); }
  void set_badge(std::uint32_t count) override { inner_.set_badge(count); }
  corvane::Status<std::string> set_window_visible(const std::string& label, bool visible) override {
    return inner_.set_window_visible(label, visible);
  }
  bool window_visible(const std::string& label) const override { return inner_.window_visible(label); }
  void set_title_handler(std::function<void(std::string title)> handler) override {
    inner_.set_title_handler(std::move(handler));
  }
  corvane::platform::ColourScheme desktop_colour_scheme() override { return inner_.desktop_colour_scheme(); }
  void set_colour_scheme_handler(std::function<void(corvane::platform::ColourScheme)> handler) override {
    inner_.set_colour_scheme_handler(std::move(handler));
  }
  void apply_theme(corvane::platform::Theme theme) override { inner_.apply_theme(theme); }
  void set_close_handler(std::function<bool()> handler) override { inner_.set_close_handler(std::move(handler)); }
  void set_link_handler(std::function<void(std::string link)> handler) override {
    inner_.set_link_handler(std::move(handler));
  }

 private:
  corvane::platform::HeadlessPlatform& inner_;
  mutable std::mutex mutex_;
  Mode mode_ = Mode::Count;
  std::vector<Arrival> arrivals_;
  std::uint64_t count_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t out_of_order_ = 0;
};

// --- process memory -----------------------------------------------------------

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Samples the resident size every 10 ms until destroyed.
class RssSampler {
 public:
  RssSampler() : start_(resident_bytes()), peak_(start_) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        std::size_t now = resident_bytes();
        std::size_t seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~RssSampler() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t start() const { return start_; }
  std::size_t peak() const { return std::max(peak_.load(), resident_bytes()); }

 private:
  std::size_t start_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --- the application ----------------------------------------------------------

using corvane::testing_support::TempDir;

// The whole application on the headless platform, signed in to the server.
class ChatPath {
 public:
  ChatPath() : page_(headless_) {
    corvane::Persisted stored;
    stored.server_url = server_.base_url();
    std::ofstream(dir_.path() / "settings.json") << corvane::format_settings(stored);
    app_ = std::make_unique<corvane::Application>(page_, vault_, log_,
                                                  corvane::ApplicationOptions{dir_.path(), 2});
    auto started = app_->run();
    if (!started.ok()) throw std::runtime_error("start-up failed: " + started.error());
    (void)vault_.save_token(server_.base_url(), kToken);
  }

  PagePlatform& page() { return page_; }

  // One chat_send as the shell page calls it; returns when it resolves.
  // Throws if the command fails.
  void chat(const Scenario& scenario) {
    server_.set(scenario);
    const nlohmann::ordered_json args = {
        {"req", {{"message", "请总结本案的争议焦点"}}},
        {"onEvent", {{"__corvane_channel__", kChannelId}}}};
    auto reply = headless_.call(std::string(corvane::boot_page_url), "chat_send", args, "main", 10min);
    if (!reply.ok) throw std::runtime_error("chat_send failed: " + reply.json);
  }

 private:
  StreamServer server_;
  corvane::platform::HeadlessPlatform headless_;
  PagePlatform page_;
  corvane::MemoryVault vault_;
  TempDir dir_;
  // No file: the benchmark measures the chat path, not the disk.
  corvane::Log log_{corvane::LogConfig{}};
  std::unique_ptr<corvane::Application> app_;
};

// --- figures --------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// Every repetition's figures, by name, for the closing table.
using Figures = std::map<std::string, std::vector<double>>;

void report(benchmark::State& state, Figures& figures, const std::string& name, double value) {
  state.counters[name] = value;
  figures[name].push_back(value);
}

// Whether the page got exactly events 0..n-1, in order, each as sent.
std::string check_arrivals(const std::vector<PagePlatform::Arrival>& arrivals, std::uint64_t n) {
  if (arrivals.size() != n) {
    return "expected " + std::to_string(n) + " messages, got " + std::to_string(arrivals.size());
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& arrival = arrivals[i];
    const auto message = nlohmann::json::parse(arrival.json, nullptr, false);
    const bool ok = arrival.index == i && message.is_object() && message.value("event", "") == "delta" &&
                    message["data"].value("seq", std::uint64_t{~0ull}) == i &&
                    message["data"].value("text", "") == piece_texts()[i % piece_texts().size()];
    if (!ok) return "message " + std::to_string(i) + " wrong: " + arrival.json;
  }
  return {};
}

void paced_latency(benchmark::State& state, ChatPath& path, Figures& figures) {
  constexpr std::uint64_t events = 3000;
  for (auto _ : state) {
    path.page().start(PagePlatform::Mode::Record, events);
    const auto begun = Clock::now();
    path.chat({Scenario::Kind::Paced, events, 0, 1000us});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
    const auto arrivals = path.page().take_arrivals();
    if (auto wrong = check_arrivals(arrivals, events); !wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      return;
    }
    std::vector<double> total_us, hop_us, native_us;
    for (const auto& arrival : arrivals) {
      const auto written = nlohmann::json::parse(arrival.json)["data"]["t"].get<std::int64_t>();
      total_us.push_back(static_cast<double>(arrival.handed_ns - written) / 1e3);
      hop_us.push_back(static_cast<double>(arrival.received_ns - written) / 1e3);
      native_us.push_back(static_cast<double>(arrival.handed_ns - arrival.received_ns) / 1e3);
    }
    report(state, figures, "write_to_page_p50_us", percentile(total_us, 0.50));
    report(state, figures, "write_to_page_p99_us", percentile(total_us, 0.99));
    report(state, figures, "write_to_page_max_us", percentile(total_us, 1.0));
    report(state, figures, "write_to_read_p50_us", percentile(hop_us, 0.50));
    report(state, figures, "write_to_read_p99_us", percentile(hop_us, 0.99));
    report(state, figures, "write_to_read_max_us", percentile(hop_us, 1.0));
    report(state, figures, "read_to_page_p50_us", percentile(native_us, 0.50));
    report(state, figures, "read_to_page_p99_us", percentile(native_us, 0.99));
    report(state, figures, "read_to_page_max_us", percentile(native_us, 1.0));
  }
}

// --- the machine's own share ---------------------------------------------------

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The same paced stream over a bare loopback TCP connection between two
// threads, one blocked in poll() as libcurl's is: what the kernel hop and the
// wake-up cost on this machine with no HTTP, reader or command code at all.
void loopback_baseline(benchmark::State& state, Figures& figures) {
  constexpr int samples = 3000;
  for (auto _ : state) {
    Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.fd(), 1) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      state.SkipWithError("loopback listener failed");
      return;
    }
    Socket sender(::socket(AF_INET, SOCK_STREAM, 0));
    if (::connect(sender.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
      state.SkipWithError("loopback connect failed");
      return;
    }
    Socket receiver(::accept(listener.fd(), nullptr, nullptr));
    const int on = 1;
    ::setsockopt(sender.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::vector<double> hop_us;
    hop_us.reserve(samples);
    std::thread reading([&] {
      std::int64_t written = 0;
      pollfd wait{receiver.fd(), POLLIN, 0};
      for (int got = 0; got < samples;) {
        if (::poll(&wait, 1, -1) <= 0) break;
        const ssize_t n = ::recv(receiver.fd(), &written, sizeof written, MSG_WAITALL);
        if (n != sizeof written) break;
        hop_us.push_back(static_cast<double>(now_ns() - written) / 1e3);
        ++got;
      }
    });
    const auto begun = Clock::now();
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_until(begun + std::chrono::microseconds(1000) * (i + 1));
      const std::int64_t written = now_ns();
      if (::send(sender.fd(), &written, sizeof written, 0) != sizeof written) break;
    }
    reading.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
    report(state, figures, "bare_loopback_p50_us", percentile(hop_us, 0.50));
    report(state, figures, "bare_loopback_p99_us", percentile(hop_us, 0.99));
    report(state, figures, "bare_loopback_max_us", percentile(hop_us, 1.0));
  }
}

void flood_throughput(benchmark::State& state, ChatPath& path, Figures& figures) {
  constexpr std::uint64_t events = 200'000;
  for (auto _ : state) {
    path.page().start(PagePlatform::Mode::Record, events);
    const std::int64_t begun = now_ns();
    path.chat({Scenario::Kind::Flood, events, 0, {}});
    const std::int64_t ended = now_ns();
    state.SetIterationTime(static_cast<double>(ended - begun) / 1e9);
    const auto arrivals = path.page().take_arrivals();
    if (auto wrong = check_arrivals(arrivals, events); !wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      return;
    }
    const double seconds = static_cast<double>(arrivals.back().handed_ns - begun) / 1e9;
    report(state, figures, "events_per_s", static_cast<double>(events) / seconds);
    double bytes = 0;
    for (const auto& arrival : arrivals) bytes += static_cast<double>(arrival.json.size());
    report(state, figures, "page_MB_per_s", bytes / seconds / 1e6);
  }
}

void flood_memory(benchmark::State& state, ChatPath& path, Figures& figures, std::uint64_t megabytes) {
  const std::string prefix = "rss_" + std::to_string(megabytes) + "MB_stream_";
  for (auto _ : state) {
    path.page().start(PagePlatform::Mode::Count, 0);
    // Heap left free by an earlier case is handed back, so that the start
    // figure is the path's own.
    ::malloc_trim(0);
    std::size_t start = 0, peak = 0, end = 0;
    const auto begun = Clock::now();
    {
      RssSampler sampler;
      path.chat({Scenario::Kind::Flood, 0, megabytes * 1'000'000, {}});
      sampler.stop();
      start = sampler.start();
      peak = sampler.peak();
      end = resident_bytes();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
    if (path.page().out_of_order() != 0) {
      state.SkipWithError("messages out of order");
      return;
    }
    report(state, figures, prefix + "start_MB", static_cast<double>(start) / 1e6);
    report(state, figures, prefix + "peak_MB", static_cast<double>(peak) / 1e6);
    report(state, figures, prefix + "end_MB", static_cast<double>(end) / 1e6);
    report(state, figures, prefix + "growth_MB", static_cast<double>(peak - start) / 1e6);
    report(state, figures, prefix + "events", static_cast<double>(path.page().count()));
  }
}

void print_table(const Figures& figures) {
  struct Row {
    const char* name;
    const char* target;
    bool (*met)(double);
  };
  const Row rows[] = {
      {"write_to_page_p50_us", "", nullptr},
      {"write_to_page_p99_us", "<= 1000", [](double v) { return v <= 1000; }},
      {"write_to_page_max_us", "", nullptr},
      {"write_to_read_p50_us", "", nullptr},
      {"write_to_read_p99_us", "", nullptr},
      {"write_to_read_max_us", "", nullptr},
      {"bare_loopback_p50_us", "", nullptr},
      {"bare_loopback_p99_us", "", nullptr},
      {"bare_loopback_max_us", "", nullptr},
      {"read_to_page_p50_us", "", nullptr},
      {"read_to_page_p99_us", "<= 1000", [](double v) { return v <= 1000; }},
      {"read_to_page_max_us", "", nullptr},
      {"events_per_s", ">= 5000", [](double v) { return v >= 5000; }},
      {"page_MB_per_s", "", nullptr},
      {"rss_10MB_stream_start_MB", "", nullptr},
      {"rss_10MB_stream_peak_MB", "", nullptr},
      {"rss_10MB_stream_end_MB", "", nullptr},
      {"rss_10MB_stream_growth_MB", "", nullptr},
      {"rss_100MB_stream_start_MB", "", nullptr},
      {"rss_100MB_stream_peak_MB", "", nullptr},
      {"rss_100MB_stream_end_MB", "", nullptr},
      {"rss_100MB_stream_growth_MB", "", nullptr},
      {"rss_100MB_stream_events", "", nullptr},
  };
  std::printf("\n%-28s %12s %12s %12s  %-9s %s\n", "figure", "median", "min", "max", "target", "");
  for (const Row& row : rows) {
    auto found = figures.find(row.name);
    if (found == figures.end() || found->second.empty()) continue;
    const auto& values = found->second;
    const double mid = median(values);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const char* verdict = row.met == nullptr ? "" : (row.met(mid) ? "met" : "MISSED");
    std::printf("%-28s %12.1f %12.1f %12.1f  %-9s %s\n", row.name, mid, *low, *high, row.target, verdict);
  }
  auto peak = [&figures](const char* name) {
    auto found = figures.find(name);
    return found == figures.end() ? 0.0 : median(found->second);
  };
  if (figures.contains("rss_10MB_stream_peak_MB") && figures.contains("rss_100MB_stream_peak_MB")) {
    std::printf("peak RSS, 100 MB stream minus 10 MB stream: %+.1f MB\n",
                peak("rss_100MB_stream_peak_MB") - peak("rss_10MB_stream_peak_MB"));
  }
  std::printf("recv() calls seen by the hook: %llu\n",
              static_cast<unsigned long long>(hooked_recvs.load()));
}

}  // namespace

int main(int argc, char** argv) {
  // Three runs of each case unless the command line asks for another number
  // (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  std::string repeats = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, repeats.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  ChatPath path;
  Figures figures;
  // Warm-up, so that the first memory figure is not the process starting:
  // the server's eight pool threads each take a connection (a chat opens a
  // fresh one) and touch their stacks and heap arenas, ~115 KB apiece.
  path.page().start(PagePlatform::Mode::Count, 0);
  for (int i = 0; i < 12; ++i) path.chat({Scenario::Kind::Flood, 0, 200'000, {}});

  auto add = [](const char* name, auto body) {
    return benchmark::RegisterBenchmark(name, body)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  // Memory first: the recording cases leave a large free heap behind.
  add("chat/memory_10MB", [&](benchmark::State& s) { flood_memory(s, path, figures, 10); });
  add("chat/memory_100MB", [&](benchmark::State& s) { flood_memory(s, path, figures, 100); });
  add("chat/paced_latency", [&](benchmark::State& s) { paced_latency(s, path, figures); });
  add("bare_loopback/paced", [&](benchmark::State& s) { loopback_baseline(s, figures); });
  add("chat/flood_200k_events", [&](benchmark::State& s) { flood_throughput(s, path, figures); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table(figures);
  return 0;
}
