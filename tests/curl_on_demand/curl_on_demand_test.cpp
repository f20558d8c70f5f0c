// The program's libcurl stand-ins (app/platform/gtk/curl_on_demand.cpp): the
// library is absent until the first HTTP client is made, then usable. The
// rest of this suite is the API client suite, run through the stand-ins.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "core/http.hpp"

namespace {

bool libcurl_loaded() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);  // only drops the reference RTLD_NOLOAD took
  return true;
}

// In a fresh process (the death-test child re-runs this binary for this test
// alone), so no earlier test has loaded the library yet.
TEST(CurlOnDemand, LoadsOnTheFirstClientOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (libcurl_loaded()) std::_Exit(2);
        corvane::http::Engine engine;
        auto client = corvane::http::Client::create({}, engine);
        if (!client) std::_Exit(3);
        std::_Exit(libcurl_loaded() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
