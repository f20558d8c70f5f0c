#include "core/http.hpp"

#include <curl/curl.h>

#include <exception>

#include "core/cancel_notifier.hpp"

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
    case CURLE_OPERATION_TIMEDOUT:
      return "连接服务器超时，请检查网络连接";
    case CURLE_SSL_CONNECT_ERROR:
      return "与服务器建立安全连接（TLS）失败";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "服务器证书未通过验证（证书不受信任、已过期或与域名不符）";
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

std::string describe(CURLcode code, const char* error_buffer) {
  std::string detail = error_buffer != nullptr && error_buffer[0] != '\0'
                           ? std::string(error_buffer)
                           : std::string(curl_easy_strerror(code));
  const std::string_view reason = plain_reason(code);
  if (reason.empty()) return detail;
  std::string text(reason);
  text += "（";
  text += detail;
  text += "）";
  return text;
}

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
  Transfer(ReplyHandler& handler, CURL* easy, CancelNotifier* cancel)
      : handler(handler), easy(easy), cancel(cancel) {}

  ReplyHandler& handler;
  CURL* easy;
  CancelNotifier* cancel;
  bool head_seen = false;
  bool stopped = false;
  bool cancelled = false;
  std::exception_ptr failure;

  bool deliver_head() {
    head_seen = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) handler.on_announced_length(static_cast<std::uint64_t>(length));
    return handler.on_head(status);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (transfer.head_seen || (line != "\r\n" && line != "\n")) return length;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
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
  if (transfer.cancel != nullptr && transfer.cancel->pending()) {
    transfer.cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    if ((transfer.head_seen || transfer.deliver_head()) &&
        transfer.handler.on_body(std::string_view(data, length))) {
      return length;
    }
  } catch (...) {
    transfer.failure = std::current_exception();
  }
  transfer.stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

}  // namespace

struct Client::Handles {
  EasyHandle easy;
  MultiHandle multi;
  char error[CURL_ERROR_SIZE] = {};
};

Result<Client, std::string> Client::create(ClientOptions options) {
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  handles->multi.reset(curl_multi_init());
  if (!handles->easy || !handles->multi) {
    return fail(std::string("无法初始化 HTTP 客户端"));
  }
  return Client(std::move(options), std::move(handles));
}

Client::Client(ClientOptions options, std::unique_ptr<Handles> handles)
    : options_(std::move(options)), handles_(std::move(handles)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<TransferEnd, TransferError> Client::perform(const Request& request, ReplyHandler& handler,
                                                   CancelNotifier* cancel) {
  if (cancel != nullptr && cancel->pending()) return TransferEnd::Cancelled;

  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  curl_easy_reset(easy);
  handles_->error[0] = '\0';

  HeaderList headers;
  auto add_header = [&headers](const char* line) {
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
  if (!headers_ok) return fail(TransferError{describe(CURLE_OUT_OF_MEMORY, nullptr)});

  Transfer transfer(handler, easy, cancel);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles_->error);
  // Worker threads must not get signals from libcurl.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A cancel during name resolution must not wait for the resolver thread.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (request.time_limit.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  }
  if (request.stall_limit.count() > 0) {
    // Less than one byte a second over the whole window: nothing arrived.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  }
  if (request.receive_buffer_bytes > 0) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer_bytes));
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

  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) return fail(TransferError{curl_multi_strerror(added)});

  // A cancel wakes the poll below at once instead of at its next time-out.
  CancelNotifier::Watch watch;
  if (cancel != nullptr) watch = cancel->watch([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  CURLMcode multi_failure = CURLM_OK;
  for (;;) {
    if (cancel != nullptr && cancel->pending()) {
      transfer.cancelled = true;
      break;
    }
    int running = 0;
    multi_failure = curl_multi_perform(multi, &running);
    if (multi_failure != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    // The wait is bounded only so that libcurl's own timers run; the poll
    // returns earlier whenever libcurl needs it to, or on a wake-up.
    multi_failure = curl_multi_poll(multi, nullptr, 0, 60'000, nullptr);
    if (multi_failure != CURLM_OK) break;
  }
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(multi, easy);

  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.cancelled) return TransferEnd::Cancelled;
  if (transfer.stopped) return TransferEnd::Stopped;
  if (multi_failure != CURLM_OK) {
    return fail(TransferError{curl_multi_strerror(multi_failure), transfer.head_seen});
  }
  if (result != CURLE_OK) {
    return fail(TransferError{describe(result, handles_->error), transfer.head_seen});
  }
  if (!transfer.head_seen && !transfer.deliver_head()) return TransferEnd::Stopped;
  return TransferEnd::Completed;
}

}  // namespace corvane::http
