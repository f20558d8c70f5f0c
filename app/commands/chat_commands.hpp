#pragma once

#include <optional>

#include "app/surface/command_table.hpp"
#include "core/api_client.hpp"
#include "core/event_stream.hpp"

namespace corvane {

// list_conversations, get_conversation, chat_send and chat_cancel: the
// classic chat's data, passed through from the server unchanged.
void register_chat_commands(CommandTable& table);

// The channel message for one stream event: {"event", "data"} with the data
// parsed as exactly one JSON value (objects come out with their members in
// name order). Nothing when the data is not JSON.
std::optional<Json> chat_event(const StreamEventView& event);

// The object argument `name` of `command` as a chat request. Members beyond
// the request's are ignored; regenerate and agent_mode may be absent but not
// null.
ChatRequest decode_chat_request(const Args& args, std::string_view command, std::string_view name);

}  // namespace corvane
