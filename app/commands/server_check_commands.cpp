#include "app/commands/server_check_commands.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "app/app_context.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/address_rules.hpp"
#include "core/api_client.hpp"
#include "core/http.hpp"

namespace corvane {

namespace {

using namespace std::chrono_literals;

// A person waits for this answer: a server that does not answer within
// these limits is as good as absent for them.
constexpr auto connect_limit = 8000ms;
constexpr auto time_limit = 12000ms;

constexpr std::string_view plain_http_text =
    "该服务器不支持加密连接（TLS），只提供明文 http。如确认要以明文连接，请在地址前写上 http://";

struct CheckServerArgs {
  std::optional<std::string> url;
  static CheckServerArgs decode(const Args& args) { return {args.optional_string("url")}; }
};

// Only the head matters: the body is never read.
class HeadOnly final : public http::ReplyHandler {
 public:
  bool on_head(long status) override {
    status_ = status;
    return false;
  }
  bool on_body(std::string_view) override { return false; }
  std::optional<long> status() const { return status_; }

 private:
  std::optional<long> status_;
};

using Answered = Result<long, std::string>;

// GETs `url` and hands the status, or what went wrong, to `then` on a worker
// (requests end on the transfer thread, which must not wait for anything).
void probe(AppContext& ctx, const std::string& url, std::function<void(Answered)> then) {
  auto client = http::Client::create({std::string(ApiClient::user_agent), std::nullopt}, ctx.network);
  if (!client) return then(fail(std::move(client.error())));
  http::Request request;
  request.url = url;
  request.connect_limit = connect_limit;
  request.time_limit = time_limit;
  auto head = std::make_shared<HeadOnly>();
  client->start(request, head, nullptr, [&ctx, head, then = std::move(then)](http::Outcome outcome) mutable {
    Answered answered = head->status() ? Answered(*head->status())
                                       : Answered(fail(outcome ? std::string("服务器没有回应")
                                                               : std::move(outcome.error().description)));
    ctx.workers.post([then = std::move(then), answered = std::move(answered)]() mutable { then(std::move(answered)); });
  });
}

Json answer_for(const std::string& server_url, long status) {
  Json result = Json::object();
  result["server_url"] = server_url;
  result["status"] = status;
  return result;
}

void check_server(AppContext& ctx, CheckServerArgs args, Responder answer) {
  const std::string given = args.url ? *args.url : ctx.state().server_url.get();
  auto normalized = normalize_server_url(given);
  if (!normalized) return answer(fail(normalized.error().message()));
  const std::string server_url = *normalized;
  // An address typed without a scheme is tried over https; a server that
  // speaks only plain http on that port fails its handshake, which alone
  // would read like a certificate problem.
  const bool scheme_added = given.find("://") == std::string::npos;
  probe(ctx, server_url + "/", [&ctx, answer, server_url, scheme_added](Answered answered) {
    if (answered) return answer(answer_for(server_url, *answered));
    if (!scheme_added || !server_url.starts_with("https://")) {
      return answer(fail("无法连接服务器：" + answered.error()));
    }
    const std::string plain = "http://" + server_url.substr(std::string_view("https://").size());
    probe(ctx, plain + "/", [answer, first = answered.error()](Answered again) {
      if (again) return answer(fail(std::string(plain_http_text)));
      answer(fail("无法连接服务器：" + first));
    });
  });
}

}  // namespace

void register_server_check_commands(CommandTable& table) {
  table.add_waiting<CheckServerArgs>("check_server", check_server, Callers::EmbeddedPages);
}

}  // namespace corvane
