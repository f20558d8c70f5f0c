/*
 * Puts the page's event commands and the closing of page resources into the command table. For
 * each command an argument struct's decode() checks the raw arguments, then a main-thread handler
 * calls the event or resource store kept in the AppContext. A handler answers with JSON, null when
 * there is nothing to tell, or fails with a text for the page.
 */
#include "app/facilities/event_facilities.hpp"

#include <cstdint>
#include <string>

#include "app/app_context.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

namespace {

// Shared by listen, emit and emit_to, so a name that can be sent can also be listened to.
std::string event_name(const Args& args) {
  std::string name = args.string("event");
  if (!is_event_name(name)) {
    args.reject("event", "应为 1 到 128 个字母、数字或 - / : _ . 组成的事件名");
  }
  return name;
}

// A missing payload becomes JSON null, so the senders are handed a value in either case.
Json payload_of(const Args& args) {
  const Json* value = args.any("payload");
  return value ? *value : Json(nullptr);
}

struct ListenArgs {
  std::string event;
  std::shared_ptr<Channel> handler;
  static ListenArgs decode(const Args& args) { return {event_name(args), args.channel("handler")}; }
};

struct IdArgs {
  std::int64_t id;
  static IdArgs decode(const Args& args) { return {args.int64("id")}; }
};

struct EmitArgs {
  std::string event;
  Json payload;
  static EmitArgs decode(const Args& args) { return {event_name(args), payload_of(args)}; }
};

struct EmitToArgs {
  std::string target;
  std::string event;
  Json payload;
  static EmitToArgs decode(const Args& args) {
    return {args.string("target"), event_name(args), payload_of(args)};
  }
};

struct RidArgs {
  std::int64_t rid;
  static RidArgs decode(const Args& args) { return {args.int64("rid")}; }
};

}  // namespace

void register_event_facilities(CommandTable& table) {
  table.add<ListenArgs>("event.listen", Runs::MainThread, [](AppContext& ctx, ListenArgs a) -> CommandOutcome {
    const auto id = ctx.facilities.events.listen(std::string(main_window_label), a.event, a.handler);
    return Json{{"id", id}};
  });
  // Stopping twice, or a listener its document took along, is no failure:
  // either way nothing more arrives.
  table.add<IdArgs>("event.unlisten", Runs::MainThread, [](AppContext& ctx, IdArgs a) -> CommandOutcome {
    // The sign is checked before the cast: -1 would otherwise turn into 18446744073709551615. Zero
    // and negative ids are answered with null like the rest.
    if (a.id > 0) ctx.facilities.events.unlisten(static_cast<std::uint64_t>(a.id));
    return Json(nullptr);
  });
  table.add<EmitArgs>("event.emit", Runs::MainThread, [](AppContext& ctx, EmitArgs a) -> CommandOutcome {
    if (auto sent = ctx.facilities.events.page_emit(a.event, a.payload); !sent) return fail(std::move(sent.error()));
    return Json(nullptr);
  });
  table.add<EmitToArgs>("event.emit_to", Runs::MainThread, [](AppContext& ctx, EmitToArgs a) -> CommandOutcome {
    if (a.target != main_window_label) return fail("找不到事件的目标：" + a.target);
    auto sent = ctx.facilities.events.page_emit_to(a.target, a.event, a.payload);
    if (!sent) return fail(std::move(sent.error()));
    return Json(nullptr);
  });
  table.add<RidArgs>("resources.close", Runs::MainThread, [](AppContext& ctx, RidArgs a) -> CommandOutcome {
    // The range check short-circuits, so close() is called with positive ids only. Unlike
    // event.unlisten, an id that closes nothing is a failure here.
    if (a.rid <= 0 || !ctx.facilities.resources.close(static_cast<std::uint64_t>(a.rid))) {
      return fail("找不到资源：" + std::to_string(a.rid));
    }
    return Json(nullptr);
  });
}

}  // namespace corvane
