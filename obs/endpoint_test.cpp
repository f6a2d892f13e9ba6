#include "obs/endpoint.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(EndpointTest, PreparationSteps) {
  struct Case {
    const char* setting;
    const char* scheme;
    const char* host;
    std::int64_t port;
    bool portGiven;
    bool pathStyle;
  } cases[] = {
      {"obs.example.com", "https", "obs.example.com", 443, false, false},
      {"  obs.example.com\t\n", "https", "obs.example.com", 443, false, false},
      {"https://obs.example.com/", "https", "obs.example.com", 443, false, false},
      {"http://obs.example.com", "http", "obs.example.com", 80, false, false},
      {"http://obs.example.com:8080//", "http", "obs.example.com", 8080, true, false},
      {"obs.example.com:9000?x=1/", "https", "obs.example.com", 9000, true, false},
      {"obs.example.com/?query", "https", "obs.example.com", 443, false, false},
      {"obs.example.com:port", "https", "obs.example.com", 443, false, false},
      // Any decimal integer is the port, even one that cannot exist: the send then fails.
      {"obs.example.com:+8080", "https", "obs.example.com", 8080, true, false},
      {"obs.example.com:99999", "https", "obs.example.com", 99999, true, false},
      {"10.0.0.1", "https", "10.0.0.1", 443, false, true},
      {"http://127.0.0.1:9000", "http", "127.0.0.1", 9000, true, true},
      {"256.0.0.1", "https", "256.0.0.1", 443, false, false},
      {"1.2.3", "https", "1.2.3", 443, false, false},
      {"1.2.3.4.5", "https", "1.2.3.4.5", 443, false, false},
  };
  for (const Case& c : cases) {
    base::Result<Endpoint> endpoint = PrepareEndpoint(c.setting);
    ASSERT_TRUE(endpoint.ok()) << c.setting;
    const Endpoint& e = endpoint.value();
    EXPECT_EQ(e.scheme, c.scheme) << c.setting;
    EXPECT_EQ(e.host, c.host) << c.setting;
    EXPECT_EQ(e.port, c.port) << c.setting;
    EXPECT_EQ(e.portGiven, c.portGiven) << c.setting;
    EXPECT_EQ(e.pathStyle, c.pathStyle) << c.setting;
  }
}

TEST(EndpointTest, NothingLeftIsNotSet) {
  for (const char* setting : {"", "   ", "\t\n", "///", ":443"}) {
    base::Result<Endpoint> endpoint = PrepareEndpoint(setting);
    ASSERT_FALSE(endpoint.ok()) << setting;
    EXPECT_EQ(endpoint.error().text(), "endpoint is not set") << setting;
  }
}

}  // namespace
}  // namespace uploader::obs
