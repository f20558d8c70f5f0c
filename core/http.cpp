#include "core/http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/cancel_notifier.hpp"
#include "core/flow_gate.hpp"

namespace corvane::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// What a user can do something about, in their words; libcurl's own text
// follows in brackets for whoever has to dig deeper.
std::string_view plain_reason(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "找不到服务器的域名，请检查服务器地址和网络连接";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "找不到代理服务器的域名，请检查代理设置";
    case CURLE_COULDNT_CONNECT:
      return "服务器拒绝连接或无法到达，请确认服务器已启动、地址和端口正确";
    case CURLE_PROXY:
      return "代理服务器拒绝了连接，请检查代理设置";
    case CURLE_OPERATION_TIMEDOUT:
      return "连接服务器超时，请检查网络连接";
    case CURLE_SSL_CONNECT_ERROR:
      return "与服务器建立安全连接（TLS）失败";
    case CURLE_SSL_CACERT_BADFILE:
      return "无法读取受信任的根证书";
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return "安全连接（TLS）出错";
    case CURLE_SEND_ERROR:
      return "发送请求时连接中断";
    case CURLE_RECV_ERROR:
      return "接收回复时连接中断";
    case CURLE_GOT_NOTHING:
      return "服务器没有返回任何数据就关闭了连接";
    case CURLE_PARTIAL_FILE:
      return "服务器回复不完整，连接提前关闭";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return "服务器回复的格式无法识别";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 连接出错";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "服务器地址无法使用";
    case CURLE_OUT_OF_MEMORY:
      return "内存不足";
    default:
      return {};
  }
}

// Why a server's certificate was refused, for the causes a user or an
// administrator can act on; every text starts the same, so that a caller
// can tell a refused certificate from other failures. libcurl hands on
// OpenSSL's verification result (X509_V_ERR_*); the name check is libcurl's
// own, known only by its text.
constexpr std::string_view certificate_refused = "服务器证书未通过验证";
constexpr std::string_view expired = "服务器证书未通过验证：证书已过期";
constexpr std::string_view unknown_issuer =
    "服务器证书未通过验证：签发者未知，证书不是由系统信任的证书颁发机构签发的";
constexpr std::string_view wrong_name = "服务器证书未通过验证：证书上的名称与服务器地址不符";
struct CertificateProblem {
  long verify_result;
  std::string_view reason;
};
constexpr CertificateProblem certificate_problems[] = {
    {10, expired},  // CERT_HAS_EXPIRED
    {9, "服务器证书未通过验证：证书尚未生效，请检查本机的日期和时间"},  // CERT_NOT_YET_VALID
    {2, unknown_issuer},   // UNABLE_TO_GET_ISSUER_CERT
    {18, unknown_issuer},  // DEPTH_ZERO_SELF_SIGNED_CERT
    {19, unknown_issuer},  // SELF_SIGNED_CERT_IN_CHAIN
    {20, unknown_issuer},  // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    {21, unknown_issuer},  // UNABLE_TO_VERIFY_LEAF_SIGNATURE
    {62, wrong_name},      // HOSTNAME_MISMATCH
    {64, wrong_name},      // IP_ADDRESS_MISMATCH
};

std::string_view certificate_reason(long verify_result, std::string_view detail) {
  for (const CertificateProblem& problem : certificate_problems) {
    if (problem.verify_result == verify_result) return problem.reason;
  }
  if (detail.find("target host name") != std::string_view::npos) return wrong_name;
  return certificate_refused;
}

std::string describe(CURLcode code, const char* error_buffer, long verify_result = 0) {
  std::string detail = error_buffer != nullptr && error_buffer[0] != '\0'
                           ? std::string(error_buffer)
                           : std::string(curl_easy_strerror(code));
  const std::string_view reason = code == CURLE_PEER_FAILED_VERIFICATION
                                      ? certificate_reason(verify_result, detail)
                                      : plain_reason(code);
  if (reason.empty()) return detail;
  std::string text(reason);
  text += "（";
  text += detail;
  text += "）";
  return text;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto whole = (limit.count() + 999) / 1000;
  return std::to_string(whole < 1 ? 1 : whole);
}

}  // namespace

// One transfer: its libcurl handle and everything its callbacks reach.
struct Engine::Transfer {
  EasyHandle easy;
  HeaderList headers;
  char error[CURL_ERROR_SIZE] = {};
  std::shared_ptr<ReplyHandler> handler;
  std::shared_ptr<CancelNotifier> cancel;
  CancelNotifier::Watch watch;
  std::shared_ptr<FlowGate> gate;
  FlowGate::Watch gate_watch;
  bool held = false;  // paused by the gate
  Done done;
  bool head_seen = false;
  // When anything last went either way (the request out, the reply in):
  // tells a silent server from a slow one.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;
  // The silence limit ran out. libcurl's own low-speed check averages over
  // the last few seconds and so ends a silent transfer up to six seconds
  // late; this one ends it when the limit says.
  bool silent = false;
  bool stopped = false;
  bool cancelled = false;
  std::exception_ptr failure;
  // The request's limits, to say which one ran out.
  std::chrono::milliseconds time_limit{0};
  std::chrono::seconds stall_limit{0};
  std::chrono::milliseconds connect_limit{0};
  // The proxy the transfer goes through, as it may be shown; empty when
  // direct. Whoever reads a failure must know the way it took.
  std::string proxy_shown;

  // Whether the request went out. A connection taken over from an earlier
  // request has no connect time of its own: what was sent tells.
  bool request_sent() const {
    long sent = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &sent);
    return sent > 0;
  }

  std::string silence_text() const {
    return "服务器没有响应：连接已建立，但 " + seconds_text(stall_limit) + " 秒内没有收到任何数据";
  }

  // Which of the request's limits ended it, in words; libcurl's own text
  // would add nothing but English.
  std::string timed_out() const {
    if (!request_sent()) {
      const std::string limit =
          connect_limit.count() > 0 ? seconds_text(connect_limit) : std::string("300");
      return "连接服务器超时：" + limit + " 秒内未能建立连接，请检查网络连接和服务器地址";
    }
    // libcurl says only that a limit ran out. A server that kept sending
    // within the silence limit was merely slow: the limit for the whole reply
    // ended it. (The transfer's own clocks cannot tell: the total time can
    // stop a hair short of the limit that ended it.)
    const auto quiet = std::chrono::steady_clock::now() - last_data;
    if (time_limit.count() > 0 && (stall_limit.count() == 0 || quiet * 2 < stall_limit)) {
      return "连接服务器超时：服务器回复太慢，" + seconds_text(time_limit) + " 秒内没有收完";
    }
    return silence_text();
  }

  // A failure's text, naming the proxy it went through.
  std::string with_way(std::string text) const {
    if (!proxy_shown.empty()) text += "（经由代理 " + proxy_shown + "）";
    return text;
  }

  bool deliver_head() {
    head_seen = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) handler->on_announced_length(static_cast<std::uint64_t>(length));
    return handler->on_head(status);
  }

  Outcome outcome(CURLcode result) {
    if (failure) {
      // A handler that throws ends its own transfer, never the thread.
      std::string what = "处理服务器回复时出错";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        what += "（";
        what += e.what();
        what += "）";
      } catch (...) {
      }
      return fail(TransferError{std::move(what), head_seen});
    }
    if (cancelled) return TransferEnd::Cancelled;
    if (stopped) return TransferEnd::Stopped;
    if (silent) return fail(TransferError{with_way(silence_text()), head_seen, true});
    if (result == CURLE_OPERATION_TIMEDOUT) return fail(TransferError{with_way(timed_out()), head_seen, true});
    if (result != CURLE_OK) {
      long verify_result = 0;
      if (result == CURLE_PEER_FAILED_VERIFICATION) {
        curl_easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify_result);
      }
      return fail(TransferError{with_way(describe(result, error, verify_result)), head_seen});
    }
    if (!head_seen) {
      bool go_on = false;
      try {
        go_on = deliver_head();
      } catch (...) {
        failure = std::current_exception();
        return outcome(result);
      }
      if (!go_on) return TransferEnd::Stopped;
    }
    return TransferEnd::Completed;
  }

  // Runs `done` once; a throwing completion must not end the thread.
  void finish(Outcome result) {
    watch = {};
    gate_watch = {};
    Done call = std::move(done);
    if (!call) return;
    try {
      call(std::move(result));
    } catch (...) {
    }
  }
};

namespace {

using Transfer = Engine::Transfer;

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  transfer.last_data = std::chrono::steady_clock::now();
  if (transfer.head_seen || (line != "\r\n" && line != "\n")) return length;
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // an interim 1xx head; the real one follows
  try {
    if (transfer.deliver_head()) return length;
  } catch (...) {
    transfer.failure = std::current_exception();
  }
  transfer.stopped = true;
  return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_data = std::chrono::steady_clock::now();
  if (transfer.cancel != nullptr && transfer.cancel->pending()) {
    transfer.cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.gate != nullptr && !transfer.gate->is_open()) {
    // libcurl keeps this piece and hands it over again after the resume.
    transfer.held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    if ((transfer.head_seen || transfer.deliver_head()) &&
        transfer.handler->on_body(std::string_view(data, length))) {
      return length;
    }
  } catch (...) {
    transfer.failure = std::current_exception();
  }
  transfer.stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

// Called about once a second while a transfer with a silence limit runs
// (libcurl's low-speed check keeps the timer going).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // A transfer held back by its gate is waiting for the page, not the
  // server; one still connecting is the connect limit's.
  if (uploaded != transfer.uploaded || transfer.held || !transfer.request_sent()) {
    transfer.uploaded = uploaded;
    transfer.last_data = now;
    return 0;
  }
  if (now - transfer.last_data < transfer.stall_limit) return 0;
  transfer.silent = true;
  return 1;
}

}  // namespace

struct Engine::Loop {
  std::mutex mutex;
  MultiHandle multi;            // set once by start_up, under `mutex`
  std::vector<std::unique_ptr<Transfer>> incoming;  // under `mutex`
  bool stopping = false;        // under `mutex`
  std::atomic<bool> cancel_seen{false};
  std::atomic<bool> gate_opened{false};
  std::thread thread;
  std::thread::id thread_id;    // under `mutex`

  // Only on the engine thread.
  std::map<CURL*, std::unique_ptr<Transfer>> running;

  void wake() {
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi.get());
  }

  void end(CURL* easy, Outcome outcome) {
    auto node = running.extract(easy);
    if (node.empty()) return;
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(multi.get(), easy);
    node.mapped()->finish(std::move(outcome));
  }

  // Transfers whose gate has opened read on. Resuming may hand the kept
  // piece to the handler at once, which may close the gate again.
  void resume_held() {
    std::vector<CURL*> failed;
    for (auto& [easy, transfer] : running) {
      if (!transfer->held || !transfer->gate->is_open()) continue;
      transfer->held = false;
      // The wait was the page's: the server's silence counts from now.
      transfer->last_data = std::chrono::steady_clock::now();
      if (curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK) failed.push_back(easy);
    }
    for (CURL* easy : failed) end(easy, fail(TransferError{describe(CURLE_RECV_ERROR, nullptr), true}));
  }

  void run() {
    CURLM* handle = multi.get();
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> taken;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        taken.swap(incoming);
        stop = stopping;
      }
      for (auto& transfer : taken) {
        CURL* easy = transfer->easy.get();
        const CURLMcode added = curl_multi_add_handle(handle, easy);
        if (added != CURLM_OK) {
          transfer->finish(fail(TransferError{curl_multi_strerror(added)}));
          continue;
        }
        running.emplace(easy, std::move(transfer));
      }
      if (stop) break;

      if (cancel_seen.exchange(false)) {
        std::vector<CURL*> cancelled;
        for (const auto& [easy, transfer] : running) {
          if (transfer->cancel != nullptr && transfer->cancel->pending()) cancelled.push_back(easy);
        }
        for (CURL* easy : cancelled) end(easy, TransferEnd::Cancelled);
      }
      if (gate_opened.exchange(false)) resume_held();

      int still_running = 0;
      CURLMcode failure = curl_multi_perform(handle, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(handle, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        auto it = running.find(easy);
        if (it == running.end()) continue;
        Outcome outcome = it->second->outcome(message->data.result);
        end(easy, std::move(outcome));
      }
      if (failure == CURLM_OK) {
        // Bounded only so that libcurl's own timers run; the poll returns
        // earlier whenever libcurl needs it to, or on a wake-up.
        failure = curl_multi_poll(handle, nullptr, 0, 60'000, nullptr);
      }
      if (failure != CURLM_OK) {
        // The multi handle itself is broken: nothing can go on.
        const std::string text = curl_multi_strerror(failure);
        while (!running.empty()) end(running.begin()->first, fail(TransferError{text}));
      }
    }
    while (!running.empty()) end(running.begin()->first, TransferEnd::Cancelled);
  }
};

Engine::Engine() : Engine(ProxyLookup{}) {}

Engine::Engine(ProxyLookup proxy_lookup)
    : loop_(std::make_unique<Loop>()), proxy_lookup_(std::move(proxy_lookup)) {}

Engine::~Engine() { shutdown(); }

Status<std::string> Engine::start_up() {
  std::lock_guard lock(loop_->mutex);
  if (loop_->multi) return Unit{};
  if (loop_->stopping) return fail(std::string("HTTP 客户端已关闭"));
  loop_->multi.reset(curl_multi_init());
  if (!loop_->multi) return fail(std::string("无法初始化 HTTP 客户端"));
  loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
  loop_->thread_id = loop_->thread.get_id();
  return Unit{};
}

void Engine::shutdown() {
  std::vector<std::unique_ptr<Transfer>> never_started;
  {
    std::lock_guard lock(loop_->mutex);
    if (loop_->stopping) return;
    loop_->stopping = true;
    if (loop_->multi) curl_multi_wakeup(loop_->multi.get());
    if (!loop_->thread.joinable()) never_started.swap(loop_->incoming);
  }
  if (loop_->thread.joinable()) loop_->thread.join();
  for (auto& transfer : never_started) transfer->finish(TransferEnd::Cancelled);
}

bool Engine::on_engine_thread() const {
  std::lock_guard lock(loop_->mutex);
  return std::this_thread::get_id() == loop_->thread_id;
}

void Engine::submit(std::unique_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(loop_->mutex);
    if (!loop_->stopping && loop_->multi) {
      loop_->incoming.push_back(std::move(transfer));
      curl_multi_wakeup(loop_->multi.get());
      return;
    }
  }
  transfer->finish(TransferEnd::Cancelled);
}

Result<Client, std::string> Client::create(ClientOptions options, Engine& engine) {
  auto started = engine.start_up();
  if (!started) return fail(std::move(started.error()));
  return Client(std::move(options), engine);
}

void Client::start(const Request& request, std::shared_ptr<ReplyHandler> handler,
                   std::shared_ptr<CancelNotifier> cancel, Done done) const {
  auto transfer = std::make_unique<Transfer>();
  transfer->handler = std::move(handler);
  transfer->cancel = std::move(cancel);
  transfer->done = std::move(done);
  if (transfer->cancel != nullptr && transfer->cancel->pending()) {
    transfer->finish(TransferEnd::Cancelled);
    return;
  }
  std::optional<ProxyRoute> route;
  if (engine_->proxy_lookup_) {
    auto found = route_for(request.url, engine_->proxy_lookup_);
    if (!found) {
      transfer->finish(fail(TransferError{std::move(found.error())}));
      return;
    }
    route = std::move(*found);
  }
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) {
    transfer->finish(fail(TransferError{describe(CURLE_OUT_OF_MEMORY, nullptr)}));
    return;
  }

  auto add_header = [&headers = transfer->headers](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;
    (void)headers.release();  // `grown` is the same list, extended
    headers.reset(grown);
    return true;
  };
  bool headers_ok = true;
  for (const std::string& line : request.headers) headers_ok = headers_ok && add_header(line.c_str());
  // A server that never answers "100 Continue" would stall the body.
  if (request.body) headers_ok = headers_ok && add_header("Expect:");
  if (!headers_ok) {
    transfer->finish(fail(TransferError{describe(CURLE_OUT_OF_MEMORY, nullptr)}));
    return;
  }

  CURL* easy = transfer->easy.get();
  Transfer* self = transfer.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  // The transfer thread must not get signals from libcurl.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A cancel during name resolution must not wait for the resolver thread.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, self);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, self);
  if (request.time_limit.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  }
  if (request.stall_limit.count() > 0) {
    // Less than one byte a second over the whole window: nothing arrived.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, self);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.connect_limit.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  }
  transfer->time_limit = request.time_limit;
  transfer->stall_limit = request.stall_limit;
  transfer->connect_limit = request.connect_limit;
  if (request.receive_buffer_bytes > 0) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer_bytes));
  }
  if (route) {
    curl_easy_setopt(easy, CURLOPT_PROXY, route->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, route->no_proxy.c_str());
    if (!route->direct()) transfer->proxy_shown = shown_proxy(route->proxy);
  }
  if (options_.extra_ca_file) {
    // libcurl keeps its CA directory (the system roots) beside this file.
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.extra_ca_file->c_str());
  }
  if (request.method == Request::Method::Post) {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  if (transfer->cancel != nullptr) {
    // A cancel wakes the transfer thread at once instead of at its next
    // poll time-out.
    Engine::Loop* loop = engine_->loop_.get();
    transfer->watch = transfer->cancel->watch([loop] {
      loop->cancel_seen.store(true);
      loop->wake();
    });
  }
  transfer->gate = transfer->handler->flow_gate();
  if (transfer->gate != nullptr) {
    Engine::Loop* loop = engine_->loop_.get();
    transfer->gate_watch = transfer->gate->watch([loop] {
      loop->gate_opened.store(true);
      loop->wake();
    });
  }
  engine_->submit(std::move(transfer));
}

Outcome Client::perform(const Request& request, ReplyHandler& handler, CancelNotifier* cancel) const {
  // It would wait for itself.
  if (engine_->on_engine_thread()) return fail(TransferError{"不能在传输线程上等待请求"});
  // Borrowed for the call: the handler and the notifier outlive the wait.
  std::shared_ptr<ReplyHandler> borrowed(&handler, [](ReplyHandler*) {});
  std::shared_ptr<CancelNotifier> borrowed_cancel(cancel, [](CancelNotifier*) {});
  std::promise<Outcome> promise;
  auto outcome = promise.get_future();
  start(request, std::move(borrowed), cancel != nullptr ? std::move(borrowed_cancel) : nullptr,
        [&promise](Outcome result) { promise.set_value(std::move(result)); });
  return outcome.get();
}

}  // namespace corvane::http
