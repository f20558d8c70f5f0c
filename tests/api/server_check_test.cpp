// check_server: whether a server answers at an address before it is saved or
// before the window leaves the offline view for it.

#include <gtest/gtest.h>

#include "api/demo_fixture.hpp"
#include "app/headless_app.hpp"

namespace corvane {
namespace {

using OrderedJson = nlohmann::ordered_json;
using testing_support::HeadlessApp;
using testing_support::refused_address;

class ServerCheck : public testing_support::DemoServerTest {
 protected:
  HeadlessApp app;
};

TEST_F(ServerCheck, AnAnsweringServerIsGivenAsItWouldBeSaved) {
  // The demo server on loopback: its address as typed, with the endings the
  // address rule takes off, and the configured address when none is given.
  struct Case {
    OrderedJson args;
    std::string saved;
  };
  app.state().server_url.set(base());
  for (const Case& c : std::vector<Case>{
           {{{"url", base() + "/api/v1/"}}, base()},
           {{{"url", "  " + base() + "/workspace "}}, base() + "/workspace"},
           {OrderedJson::object(), base()},
       }) {
    const auto reply = app.call("check_server", c.args);
    ASSERT_TRUE(reply.ok) << c.args << ": " << reply.json;
    EXPECT_EQ(reply.value()["server_url"], c.saved) << c.args;
    EXPECT_TRUE(reply.value()["status"].is_number_integer()) << c.args;
  }
}

TEST_F(ServerCheck, FailuresSayWhatIsWrong) {
  const std::string plain = base().substr(std::string_view("http://").size());
  struct Case {
    std::string url;
    std::string starts;
  };
  for (const Case& c : std::vector<Case>{
           {"", "服务器地址不能为空"},
           {"ftp://files.example", "仅支持 http/https 协议"},
           {refused_address(), "无法连接服务器："},
           // A plain http server given without a scheme is tried over https
           // first: the answer says it has no TLS, not that a certificate failed.
           {plain, "该服务器不支持加密连接（TLS），只提供明文 http。"},
           // With the scheme written, https is what the user asked for.
           {"https://" + plain, "无法连接服务器："},
       }) {
    const auto reply = app.call("check_server", {{"url", c.url}});
    ASSERT_FALSE(reply.ok) << c.url;
    EXPECT_TRUE(reply.error().starts_with(c.starts)) << c.url << ": " << reply.error();
  }
}

TEST_F(ServerCheck, OnlyTheProgramsOwnPagesMayAsk) {
  // A remote page must not make the program probe addresses of its choice.
  app.state().server_url.set(base());
  const auto reply = app.platform.call(base() + "/home", "check_server", {{"url", "http://10.0.0.1:22"}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "命令调用被拒绝：此页面无权调用 check_server");
}

}  // namespace
}  // namespace corvane
