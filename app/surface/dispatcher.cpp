#include "app/surface/dispatcher.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "app/surface/channel.hpp"
#include "app/surface/page_trust.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/json_reader.hpp"

namespace corvane {

namespace {

using Reply = std::function<void(bool ok, std::string json)>;

void reject(const Reply& reply, std::string text) { reply(false, to_json_text(Json(std::move(text)))); }

void answer(const Reply& reply, const CommandOutcome& outcome) {
  if (outcome.ok()) {
    reply(true, to_json_text(outcome.value()));
  } else {
    reject(reply, outcome.error());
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
  const Reply reply = call.reply ? std::move(call.reply) : Reply([](bool, std::string) {});

  // The caller is judged before any of its body is parsed: a page that may
  // not call must not be able to make us read megabytes either.
  if (!is_allowed_caller(call.window_label, call.page_url)) {
    const std::string named = peek_command_name(call.body);
    reject(reply, "命令调用被拒绝：此页面无权调用 " + (named.empty() ? std::string("命令") : named));
    return;
  }

  auto parsed = read_json<Json>(call.body);
  if (!parsed.ok() || !parsed->is_object()) {
    reject(reply, "命令调用格式无效");
    return;
  }
  const Json& body = *parsed;
  std::string command;
  if (auto it = body.find("cmd"); it != body.end() && it->is_string()) command = it->get<std::string>();
  if (command.empty()) {
    reject(reply, "命令调用格式无效");
    return;
  }
  const Json empty = Json::object();
  const Json* arguments = &empty;
  if (auto it = body.find("args"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) {
      reject(reply, "命令调用格式无效");
      return;
    }
    arguments = &*it;
  }

  if (command == start_dragging_facility) {
    context_.platform.start_drag(call.window_label);
    reply(true, "null");
    return;
  }

  const CommandTable::Entry* entry = table_.find(command);
  if (entry == nullptr) {
    reject(reply, "未知命令：" + command);
    return;
  }
  if (!context_.ready()) {
    reject(reply, "应用尚未就绪");
    return;
  }

  CommandTable::Body bound;
  try {
    platform::Platform& platform = context_.platform;
    std::string label = call.window_label;
    Args args(command, *arguments, [&platform, label](std::uint64_t id) {
      return make_page_channel(platform, label, id);
    });
    bound = entry->decode(args);
  } catch (const ArgumentError& e) {
    reject(reply, e.what());
    return;
  } catch (const std::exception& e) {
    reject(reply, "命令 " + command + " 的参数无效：" + e.what());
    return;
  }

  const Responder responder([reply](const CommandOutcome& outcome) { answer(reply, outcome); });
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
