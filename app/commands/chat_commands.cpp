#include "app/commands/chat_commands.hpp"

#include <memory>

#include "app/commands/api_access.hpp"
#include "core/cancel_notifier.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"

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
// Without a token the command fails as an expired sign-in would, before any
// request.
struct SignedIn {
  ApiClient client;
  std::string token;
};

Result<SignedIn, CallFailure> require_token(AppContext& ctx) {
  auto client = from_settings(ctx);
  if (!client) return fail(std::move(client.error()));
  auto token = stored_token(ctx, *client);
  if (!token) return fail(std::move(token.error()));
  if (!*token) return fail(command_failure(ApiError{ApiError::Kind::Unauthorized, {}}));
  return SignedIn{std::move(*client), std::move(**token)};
}

// Answers with the server's reply as it came, or with the failure's text.
Completion<Result<JsonText, ApiError>> answer_reply(AppContext& ctx, const Responder& answer) {
  return on_workers<Result<JsonText, ApiError>>(ctx, answer, [&ctx, answer](auto reply) {
    if (!reply) return answer(fail(expiry_step(ctx, reply.error())));
    answer.relay(std::move(*reply));
  });
}

void list_conversations(AppContext& ctx, NoArgs, Responder answer) {
  auto session = require_token(ctx);
  if (!session) return answer(fail(std::move(session.error())));
  session->client.conversations(session->token, answer_reply(ctx, answer));
}

void get_conversation(AppContext& ctx, ConversationArgs args, Responder answer) {
  auto session = require_token(ctx);
  if (!session) return answer(fail(std::move(session.error())));
  session->client.conversation(session->token, args.id, answer_reply(ctx, answer));
}

void chat_send(AppContext& ctx, ChatSendArgs args, Responder answer) {
  auto session = require_token(ctx);
  if (!session) return answer(fail(std::move(session.error())));

  // A chat still running keeps going, but chat_cancel reaches only this one
  // from now on. The notifier keeps a signal that comes before the stream
  // starts listening.
  auto cancel = std::make_shared<CancelNotifier>();
  ctx.state().chat_cancel.set(cancel);
  std::shared_ptr<Channel> channel = args.channel;
  auto sink = [channel](const StreamEventView& event) {
    // A page that has gone does not stop the stream.
    if (auto message = chat_event(event)) (void)channel->send(*message);
  };
  auto done = [&ctx, answer, channel, cancel](Result<ChatEnd, ApiError> end) {
    // Only this chat's own notifier is taken down: a newer chat's stays.
    ctx.state().chat_cancel.with([&cancel](std::shared_ptr<CancelNotifier>& slot) {
      if (slot == cancel) slot = nullptr;
    });
    if (!end) {
      auto failure = expiry_step(ctx, end.error());
      ctx.log.warning("对话流中断：" + failure.text);
      return answer(fail(std::move(failure)));
    }
    if (*end == ChatEnd::Cancelled) {
      ctx.log.info("对话已由用户停止");
      (void)channel->send(Json{{"event", "aborted"}, {"data", Json::object()}});
    }
    answer(Json(nullptr));
  };
  // The page's pace sets the stream's: the server is read no faster than
  // the page takes the events.
  session->client.stream_chat(session->token, args.request, std::move(sink), cancel, channel->flow_gate(),
                              on_workers<Result<ChatEnd, ApiError>>(ctx, answer, std::move(done)));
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
  table.add_waiting<NoArgs>("list_conversations", list_conversations);
  table.add_waiting<ConversationArgs>("get_conversation", get_conversation);
  table.add_waiting<ChatSendArgs>("chat_send", chat_send);
  table.add<NoArgs>("chat_cancel", Runs::MainThread, chat_cancel);
}

}  // namespace corvane
