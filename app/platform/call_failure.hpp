#pragma once

// Why a page call failed. The page's promise is rejected with `text`, the
// sentence people read; the code travels beside it so that a page script
// decides what to do by the code, never by the wording.

#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace corvane::platform {

struct CallFailure {
  enum class Code {
    Refused,           // this page may not call (its window or its address)
    InvalidCall,       // the body is no call: not JSON, no command name
    UnknownCommand,
    NotReady,          // the application has not finished starting
    InvalidArguments,  // an argument is missing or of the wrong type
    Unauthorized,      // the stored sign-in is missing or the server refused it
    Failed,            // the command ran and failed
  };

  CallFailure(Code code, std::string text) : code(code), text(std::move(text)) {}
  // A command's own failure, known by its text alone.
  explicit CallFailure(std::string text) : text(std::move(text)) {}

  Code code = Code::Failed;
  std::string text;

  friend bool operator==(const CallFailure&, const CallFailure&) = default;
};

// The code as page scripts read it.
constexpr std::string_view code_name(CallFailure::Code code) {
  switch (code) {
    case CallFailure::Code::Refused: return "refused";
    case CallFailure::Code::InvalidCall: return "invalid_call";
    case CallFailure::Code::UnknownCommand: return "unknown_command";
    case CallFailure::Code::NotReady: return "not_ready";
    case CallFailure::Code::InvalidArguments: return "invalid_arguments";
    case CallFailure::Code::Unauthorized: return "unauthorized";
    case CallFailure::Code::Failed: break;
  }
  return "failed";
}

// The answer to one page call: the result's JSON text, or the failure.
using CallAnswer = Result<std::string, CallFailure>;

}  // namespace corvane::platform
