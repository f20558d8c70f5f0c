#include "core/json_reader.hpp"

#include <optional>
#include <utility>

namespace corvane {

namespace {

const std::string too_deep_text =
    "JSON 嵌套超过 " + std::to_string(max_json_depth) + " 层，已拒绝读取";
const std::string refused_name_text = "JSON 含有不允许的成员名";

// nlohmann's own tree builder (or its acceptor, which builds nothing), with a
// depth count and the member-name check in front of it. A false return stops
// the parser where it is.
template <class BasicJson, class Inner>
class BoundedReader {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  template <class... InnerArgs>
  BoundedReader(const JsonKeyCheck& check_key, InnerArgs&&... inner)
      : inner_(std::forward<InnerArgs>(inner)...), check_key_(check_key) {}

  bool null() { return inner_.null(); }
  bool boolean(bool value) { return inner_.boolean(value); }
  bool number_integer(number_integer_t value) { return inner_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return inner_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return inner_.number_float(value, text); }
  bool string(string_t& value) { return inner_.string(value); }
  bool binary(binary_t& value) { return inner_.binary(value); }

  bool start_object(std::size_t elements) { return enter() && inner_.start_object(elements); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t elements) { return enter() && inner_.start_array(elements); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool key(string_t& name) {
    if (check_key_ && !check_key_(depth_, name)) {
      error_ = refused_name_text;
      return false;
    }
    return inner_.key(name);
  }

  // The parser's own message quotes the text it read, which came from
  // outside and must not reach the user; the position is enough to find it.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    error_ = "不是有效的 JSON（第 " + std::to_string(position) + " 个字节处）";
    return inner_.parse_error(position, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_json_depth) return true;
    error_ = too_deep_text;
    return false;
  }

  Inner inner_;
  const JsonKeyCheck& check_key_;
  std::size_t depth_ = 0;
  std::string error_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex(text[i])) return std::nullopt;
    const char c = text[i];
    unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Servers written in languages with UTF-16 strings now and then cut a
// string between the two halves of a character, and the escape of the lone
// half refuses the whole reply. Each unpaired half becomes "\ufffd" (the
// same length, so parse positions stay true) and reads as U+FFFD, as invalid
// UTF-8 does. Text without such an escape is not copied.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> fixed;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const auto unit = escape_at(text, i);
    if (!unit) {
      ++i;  // a two-character escape, a quote or a backslash say
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const auto next = escape_at(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 11;
        continue;
      }
    } else if (!is_low_surrogate(*unit)) {
      i += 5;
      continue;
    }
    if (!fixed) fixed.emplace(text);
    fixed->replace(i, 6, "\\ufffd");
    i += 5;
  }
  return fixed;
}

// Runs `reader` over exactly one JSON value; the reason when it is none.
template <class BasicJson, class Reader>
Status<std::string> run_reader(std::string_view text, Reader& reader) {
  const bool complete = BasicJson::sax_parse(text.begin(), text.end(), &reader,
                                             nlohmann::detail::input_format_t::json,
                                             /*strict=*/true);
  if (complete) return Unit{};
  return fail(reader.error().empty() ? std::string("JSON 无法解析") : reader.error());
}

}  // namespace

template <class BasicJson>
Result<BasicJson, std::string> read_json(std::string_view original, const JsonKeyCheck& check_key) {
  const std::optional<std::string> fixed = replace_lone_surrogates(original);
  const std::string_view text = fixed ? std::string_view(*fixed) : original;
  BasicJson result;
  BoundedReader<BasicJson, nlohmann::detail::json_sax_dom_parser<BasicJson>> builder(
      check_key, result, /*allow_exceptions=*/false);
  auto read = run_reader<BasicJson>(text, builder);
  if (!read) return fail(std::move(read.error()));
  if (result.is_discarded()) return fail(std::string("JSON 无法解析"));
  return result;
}

Result<JsonText, std::string> check_json(std::string text) {
  std::optional<std::string> fixed = replace_lone_surrogates(text);
  if (fixed) text = std::move(*fixed);
  using Value = nlohmann::json;
  const JsonKeyCheck any_name;  // outlives the reader, which keeps a reference
  BoundedReader<Value, nlohmann::detail::json_sax_acceptor<Value>> acceptor(any_name);
  auto read = run_reader<Value>(text, acceptor);
  if (!read) return fail(std::move(read.error()));
  return JsonText(std::move(text));
}

template Result<nlohmann::json, std::string> read_json(std::string_view, const JsonKeyCheck&);
template Result<nlohmann::ordered_json, std::string> read_json(std::string_view, const JsonKeyCheck&);

}  // namespace corvane
