// The URL parser on arbitrary bytes: "base\ninput" parses the input against
// the base (or alone, without a line feed). Beside the sanitizers it checks
// the URL Standard's promise that serialising is stable: a parsed URL's href
// parses again, to the same href.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.hpp"

namespace {

void check_stable(const corvane::Url& url) {
  const std::string href = url.href();
  auto again = corvane::Url::parse(href);
  if (!again) std::abort();  // a serialised URL the parser refuses
  if (again.value().href() != href) std::abort();  // serialising is not stable
  // The getters must not trip over what the parser built.
  (void)url.origin();
  (void)url.host_api();
  (void)url.pathname();
  (void)url.search_api();
  (void)url.hash_api();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) {
    if (auto url = corvane::Url::parse(text)) check_stable(url.value());
    return 0;
  }
  auto base = corvane::Url::parse(text.substr(0, newline));
  if (!base) return 0;
  check_stable(base.value());
  if (auto url = corvane::Url::parse(text.substr(newline + 1), &base.value())) {
    check_stable(url.value());
  }
  return 0;
}
