/*
 * Keeps the commands by name and supplies both ends of a call: reading its arguments and giving
 * its answer. A decoder found in the table pulls values out of Args, whose typed getters look
 * members up through any() and end a mismatch in reject(), which throws. The bound body then
 * answers through a Responder, whose copies share one flag and one send function. The table has no
 * lock, so registration must not overlap lookups from other threads.
 */
#include "app/surface/command_table.hpp"

#include <atomic>

#include <limits>

namespace corvane {

namespace {

constexpr std::string_view kChannelMember = "__corvane_channel__";

}  // namespace

// Only a reference to `object` is kept, so the JSON must outlive this Args and any pointer or
// reference obtained from any() or object().
Args::Args(std::string command, const Json& object,
           std::function<std::shared_ptr<Channel>(std::uint64_t id)> make_channel)
    : command_(std::move(command)), object_(object), make_channel_(std::move(make_channel)) {}

void Args::reject(std::string_view name, std::string_view expected) const {
  std::string text = "命令 ";
  text += command_;
  text += " 的参数 ";
  text += name;
  text += " 无效：";
  text += expected;
  throw ArgumentError(text);
}

// A member holding JSON null still gives a non-null pointer; only the optional getters treat null
// as absent, the required ones reject it as a wrong type.
const Json* Args::any(std::string_view name) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(name);
  return it == object_.end() ? nullptr : &*it;
}

std::vector<std::string> Args::names() const {
  std::vector<std::string> names;
  if (!object_.is_object()) return names;
  for (const auto& [name, value] : object_.items()) names.push_back(name);
  return names;
}

std::string Args::string(std::string_view name) const {
  const Json* value = any(name);
  // reject() never returns, so `value` can be dereferenced from here on.
  if (value == nullptr) reject(name, "缺少必填参数");
  if (!value->is_string()) reject(name, "应为字符串");
  return value->get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view name) const {
  const Json* value = any(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) reject(name, "应为字符串");
  return value->get<std::string>();
}

std::optional<bool> Args::optional_bool(std::string_view name) const {
  const Json* value = any(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) reject(name, "应为布尔值");
  return value->get<bool>();
}

std::int64_t Args::int64(std::string_view name) const {
  const Json* value = any(name);
  if (value == nullptr) reject(name, "缺少必填参数");
  // The reader keeps integers apart from floats (1.5, 1e30 are floats) and
  // stores values above the signed range as unsigned.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  // The parser stores non-negative integers as unsigned, so 5 passes here while -5 returned above.
  // 9223372036854775807 still fits; 9223372036854775808 falls through to the rejection.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  reject(name, "应为 64 位整数");
}

const Json& Args::object(std::string_view name) const {
  const Json* value = any(name);
  if (value == nullptr) reject(name, "缺少必填参数");
  if (!value->is_object()) reject(name, "应为对象");
  return *value;
}

std::shared_ptr<Channel> Args::channel(std::string_view name) const {
  const Json* value = any(name);
  if (value == nullptr) reject(name, "缺少必填参数");
  if (!value->is_object()) reject(name, "应为通道");
  auto id = value->find(kChannelMember);
  // A negative id is stored as signed and therefore rejected. The factory is tested too, since
  // calling an empty std::function would throw bad_function_call instead of naming the argument.
  if (id == value->end() || !id->is_number_unsigned() || !make_channel_) {
    reject(name, "应为通道");
  }
  return make_channel_(id->get<std::uint64_t>());
}

struct Responder::Shared {
  std::atomic<bool> answered{false};
  std::function<void(platform::CallAnswer)> send;
};

Responder::Responder(std::function<void(platform::CallAnswer)> send) : shared_(std::make_shared<Shared>()) {
  shared_->send = std::move(send);
}

void Responder::operator()(const CommandOutcome& outcome) const {
  // The exchange reads and sets the flag in one step: of two threads answering together, just one
  // sees false and sends.
  if (shared_->answered.exchange(true)) return;
  if (outcome.ok()) {
    shared_->send(to_json_text(outcome.value()));
  } else {
    shared_->send(fail(outcome.error()));
  }
}

void Responder::relay(JsonText result) const {
  if (shared_->answered.exchange(true)) return;
  shared_->send(std::move(result).release());
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void CommandTable::add_raw(std::string name, Runs runs, Decoder decoder, Callers callers) {
  // Two modules claiming one name is a wiring mistake, not a runtime case.
  if (!entries_.emplace(name, Entry{runs, std::move(decoder), callers}).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  // The map's transparent comparator lets a string_view be looked up without building a
  // std::string.
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

}  // namespace corvane
