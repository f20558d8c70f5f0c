#include "app/commands/chat_commands.hpp"

#include <memory>

#include "app/commands/api_access.hpp"
#include "core/cancel_notifier.hpp"
#include "core/json_reader.hpp"

namespace corvane {

namespace {

struct ConversationArgs {
  std::int64_t id;
  static ConversationArgs decode(const Args& args) { return {args.int64("id")}; }
};

struct ChatSendArgs {
  ChatRequest request;
  std::shared_ptr<Channel> channel;
  static ChatSendArgs decode(const Args& args) {
    return {decode_chat_request(args, "chat_send", "req"), args.channel("onEvent")};
  }
};

// A client for the current server address and the token stored for it.
// Without a token the command fails with "UNAUTHORIZED" before any request.
struct SignedIn {
  ApiClient client;
  std::string token;
};

Result<SignedIn, std::string> require_token(AppContext& ctx) {
  auto client = from_settings(ctx.state());
  if (!client) return fail(std::move(client.error()));
  auto token = stored_token(ctx, *client);
  if (!token) return fail(std::string(unauthorized_text));
  return SignedIn{std::move(*client), std::move(*token)};
}

CommandOutcome list_conversations(AppContext& ctx, NoArgs) {
  auto session = require_token(ctx);
  if (!session) return fail(std::move(session.error()));
  auto list = session->client.conversations(session->token);
  if (!list) return fail(failure_text(ctx, list.error()));
  return std::move(*list);
}

CommandOutcome get_conversation(AppContext& ctx, ConversationArgs args) {
  auto session = require_token(ctx);
  if (!session) return fail(std::move(session.error()));
  auto conversation = session->client.conversation(session->token, args.id);
  if (!conversation) return fail(failure_text(ctx, conversation.error()));
  return std::move(*conversation);
}

CommandOutcome chat_send(AppContext& ctx, ChatSendArgs args) {
  auto session = require_token(ctx);
  if (!session) return fail(std::move(session.error()));

  // A chat still running keeps going, but chat_cancel reaches only this one
  // from now on. The notifier keeps a signal that comes before the stream
  // starts listening.
  auto cancel = std::make_shared<CancelNotifier>();
  ctx.state().chat_cancel.set(cancel);
  Channel& channel = *args.channel;
  auto end = session->client.stream_chat(session->token, args.request, [&channel](const StreamEventView& event) {
    // A page that has gone does not stop the stream.
    if (auto message = chat_event(event)) (void)channel.send(*message);
  }, cancel.get());
  ctx.state().chat_cancel.set(nullptr);

  if (!end) return fail(failure_text(ctx, end.error()));
  if (*end == ChatEnd::Cancelled) {
    (void)channel.send(Json{{"event", "aborted"}, {"data", Json::object()}});
  }
  return Json(nullptr);
}

CommandOutcome chat_cancel(AppContext& ctx, NoArgs) {
  if (auto cancel = ctx.state().chat_cancel.exchange(nullptr)) cancel->notify();
  return Json(nullptr);
}

}  // namespace

std::optional<Json> chat_event(const StreamEventView& event) {
  // Parsed unordered on purpose: the page sees object members in name order.
  // Data nested too deep to pass on safely is dropped like data that is not
  // JSON at all.
  auto data = read_json<nlohmann::json>(event.data);
  if (!data.ok()) return std::nullopt;
  return Json{{"event", event.event}, {"data", Json(std::move(*data))}};
}

ChatRequest decode_chat_request(const Args& args, std::string_view command, std::string_view name) {
  const Json& object = args.object(name);
  // The members are read like arguments of their own: a failure names the
  // member ("命令 chat_send 的参数 message 无效：…").
  const Args members(std::string(command), object, {});
  ChatRequest request;
  request.message = members.string("message");
  if (const Json* id = members.any("conversation_id"); id != nullptr && !id->is_null()) {
    request.conversation_id = members.int64("conversation_id");
  }
  request.model = members.optional_string("model");
  for (auto [member, target] : {std::pair{"regenerate", &request.regenerate},
                                std::pair{"agent_mode", &request.agent_mode}}) {
    const Json* value = members.any(member);
    if (value == nullptr) continue;
    if (!value->is_boolean()) members.reject(member, "应为布尔值");
    *target = value->get<bool>();
  }
  return request;
}

void register_chat_commands(CommandTable& table) {
  table.add<NoArgs>("list_conversations", Runs::Worker, list_conversations);
  table.add<ConversationArgs>("get_conversation", Runs::Worker, get_conversation);
  table.add<ChatSendArgs>("chat_send", Runs::Worker, chat_send);
  table.add<NoArgs>("chat_cancel", Runs::MainThread, chat_cancel);
}

}  // namespace corvane
