#include "app/surface/dispatcher.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "app/surface/access_rules.hpp"
#include "app/surface/channel.hpp"
#include "app/surface/worker_pool.hpp"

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

// A body's exception is answered like the body's own failure text.
CommandOutcome run_guarded(const std::string& command, const CommandTable::Body& body,
                           AppContext& context) {
  try {
    return body(context);
  } catch (const std::exception& e) {
    return fail("命令 " + command + " 执行失败：" + e.what());
  } catch (...) {
    return fail("命令 " + command + " 执行失败");
  }
}

}  // namespace

void Dispatcher::handle(platform::PageCall call) {
  // The reply travels into worker tasks; share it so it stays callable.
  const Reply reply = call.reply ? std::move(call.reply) : Reply([](bool, std::string) {});

  // The name is read before the access check only to name the refused
  // command in the answer; nothing else of the body is looked at first.
  Json body = Json::parse(call.body, nullptr, /*allow_exceptions=*/false);
  std::string command;
  if (body.is_object()) {
    auto it = body.find("cmd");
    if (it != body.end() && it->is_string()) command = it->get<std::string>();
  }

  if (!is_allowed_caller(call.window_label, call.page_url)) {
    reject(reply, "命令调用被拒绝：此页面无权调用 " + command);
    return;
  }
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

  if (entry->runs == Runs::MainThread) {
    answer(reply, run_guarded(command, bound, context_));
    return;
  }
  context_.workers.post([&context = context_, command = std::move(command),
                         bound = std::move(bound), reply] {
    answer(reply, run_guarded(command, bound, context));
  });
}

}  // namespace corvane
