#include "app/surface/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <vector>
#include <memory>
#include <utility>

#include "app/platform/freed_memory.hpp"
#include "app/surface/channel.hpp"
#include "app/surface/page_trust.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

using Reply = std::function<void(platform::CallAnswer)>;
using Code = CallFailure::Code;

// A failure's text reaches the page as a string, which must be UTF-8: a text
// that is not (an exception's, say) has its bad bytes replaced, as in results.
void reject(const Reply& reply, CallFailure failure) {
  if (!is_utf8(failure.text)) failure.text = utf8_lossy(failure.text);
  reply(fail(std::move(failure)));
}

void reject(const Reply& reply, Code code, std::string text) { reject(reply, CallFailure(code, std::move(text))); }

void deliver(const Reply& reply, platform::CallAnswer answer) {
  if (!answer.ok()) return reject(reply, std::move(answer.error()));
  const bool large = answer->size() >= platform::large_text_bytes;
  reply(std::move(answer));
  if (large) platform::return_freed_memory();
}

// Runs `then` once every channel has handed its messages to the page.
void answer_after_channels(const std::vector<std::shared_ptr<Channel>>& channels,
                           std::function<void()> then) {
  if (channels.empty()) {
    then();
    return;
  }
  auto left = std::make_shared<std::atomic<std::size_t>>(channels.size());
  auto shared_then = std::make_shared<std::function<void()>>(std::move(then));
  for (const auto& channel : channels) {
    channel->when_drained([left, shared_then] {
      if (left->fetch_sub(1) == 1) (*shared_then)();
    });
  }
}

// A body's exception is answered like the body's own failure text, unless
// the body has answered already.
void run_guarded(const std::string& command, const CommandTable::Body& body, AppContext& context,
                 const Responder& answer) {
  try {
    body(context, answer);
  } catch (const std::exception& e) {
    answer(fail("命令 " + command + " 执行失败：" + e.what()));
  } catch (...) {
    answer(fail("命令 " + command + " 执行失败"));
  }
}

// The command name of a call body, read without parsing the body: page
// scripts send {"cmd":"<name>",...}, so a plain name sits right at the
// start. Used only to name a refused command; anything else gives "".
std::string peek_command_name(std::string_view body) {
  constexpr std::string_view prefix = R"({"cmd":")";
  constexpr std::size_t longest_name = 64;
  if (!body.starts_with(prefix)) return {};
  const std::string_view rest = body.substr(prefix.size(), longest_name + 1);
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos || end == 0) return {};
  const std::string_view name = rest.substr(0, end);
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    if (!plain) return {};
  }
  return std::string(name);
}

}  // namespace

void Dispatcher::handle(platform::PageCall call) {
  // The reply travels into worker tasks; share it so it stays callable.
  const Reply reply = call.reply ? std::move(call.reply) : Reply([](platform::CallAnswer) {});

  // The caller is judged before any of its body is parsed: a page that may
  // not call must not be able to make us read megabytes either. Before the
  // start-up step there is no server yet: only our embedded pages may call.
  const std::string server_url = context_.ready() ? context_.state().server_url.get() : std::string();
  if (!is_allowed_caller(call.window_label, call.page_url, server_url)) {
    const std::string named = peek_command_name(call.body);
    reject(reply, Code::Refused, "命令调用被拒绝：此页面无权调用 " + (named.empty() ? std::string("命令") : named));
    return;
  }

  auto parsed = read_json<Json>(call.body);
  if (!parsed.ok() || !parsed->is_object()) {
    reject(reply, Code::InvalidCall, "命令调用格式无效");
    return;
  }
  const Json& body = *parsed;
  std::string command;
  if (auto it = body.find("cmd"); it != body.end() && it->is_string()) command = it->get<std::string>();
  if (command.empty()) {
    reject(reply, Code::InvalidCall, "命令调用格式无效");
    return;
  }
  const Json empty = Json::object();
  const Json* arguments = &empty;
  if (auto it = body.find("args"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) {
      reject(reply, Code::InvalidCall, "命令调用格式无效");
      return;
    }
    arguments = &*it;
  }

  const CommandTable::Entry* entry = table_.find(command);
  if (entry == nullptr) {
    reject(reply, Code::UnknownCommand, "未知命令：" + command);
    return;
  }
  if (entry->callers == Callers::EmbeddedPages && !is_embedded_page(call.page_url)) {
    reject(reply, Code::Refused, "命令调用被拒绝：此页面无权调用 " + command);
    return;
  }
  if (!context_.ready()) {
    reject(reply, Code::NotReady, "应用尚未就绪");
    return;
  }

  // Channels made for this call; its answer waits until they have drained.
  auto channels = std::make_shared<std::vector<std::shared_ptr<Channel>>>();
  CommandTable::Body bound;
  try {
    platform::Platform& platform = context_.platform;
    std::string label = call.window_label;
    Args args(command, *arguments, [&platform, label, channels](std::uint64_t id) {
      auto channel = make_page_channel(platform, label, id);
      channels->push_back(channel);
      return channel;
    });
    bound = entry->decode(args);
  } catch (const ArgumentError& e) {
    reject(reply, Code::InvalidArguments, e.what());
    return;
  } catch (const std::exception& e) {
    reject(reply, Code::InvalidArguments, "命令 " + command + " 的参数无效：" + e.what());
    return;
  }

  const Responder responder([reply, channels](platform::CallAnswer answer) {
    // Moved, never copied, on its way: a result may be tens of megabytes.
    answer_after_channels(*channels, [reply, answer = std::move(answer)]() mutable {
      deliver(reply, std::move(answer));
    });
  });
  if (entry->runs == Runs::MainThread) {
    run_guarded(command, bound, context_, responder);
    return;
  }
  context_.workers.post([&context = context_, command = std::move(command),
                         bound = std::move(bound), responder] {
    run_guarded(command, bound, context, responder);
  });
}

}  // namespace corvane
