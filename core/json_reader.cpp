#include "core/json_reader.hpp"

namespace corvane {

namespace {

const std::string too_deep_text =
    "JSON 嵌套超过 " + std::to_string(max_json_depth) + " 层，已拒绝读取";
const std::string refused_name_text = "JSON 含有不允许的成员名";

// nlohmann's own tree builder, with a depth count and the member-name check
// in front of it. A false return stops the parser where it is.
template <class BasicJson>
class BoundedBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  BoundedBuilder(BasicJson& result, const JsonKeyCheck& check_key)
      : inner_(result, /*allow_exceptions=*/false), check_key_(check_key) {}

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

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return inner_.parse_error(position, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_json_depth) return true;
    error_ = too_deep_text;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<BasicJson> inner_;
  const JsonKeyCheck& check_key_;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

template <class BasicJson>
Result<BasicJson, std::string> read_json(std::string_view text, const JsonKeyCheck& check_key) {
  BasicJson result;
  BoundedBuilder<BasicJson> builder(result, check_key);
  const bool complete = BasicJson::sax_parse(text.begin(), text.end(), &builder,
                                             nlohmann::detail::input_format_t::json,
                                             /*strict=*/true);
  if (!complete || result.is_discarded()) {
    return fail(builder.error().empty() ? std::string("JSON 无法解析") : builder.error());
  }
  return result;
}

template Result<nlohmann::json, std::string> read_json(std::string_view, const JsonKeyCheck&);
template Result<nlohmann::ordered_json, std::string> read_json(std::string_view, const JsonKeyCheck&);

}  // namespace corvane
