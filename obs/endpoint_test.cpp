#include "obs/endpoint.h"

#include <gtest/gtest.h>

#include "base/text.h"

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
      // Any decimal integer is the port, even one that cannot exist: the send then fails.
      {"obs.example.com:+8080", "https", "obs.example.com", 8080, true, false},
      {"obs.example.com:99999", "https", "obs.example.com", 99999, true, false},
      {"10.0.0.1", "https", "10.0.0.1", 443, false, true},
      {"http://127.0.0.1:9000", "http", "127.0.0.1", 9000, true, true},
      {"256.0.0.1", "https", "256.0.0.1", 443, false, false},
      {"1.2.3", "https", "1.2.3", 443, false, false},
      {"1.2.3.4.5", "https", "1.2.3.4.5", 443, false, false},
      // A bracketed IPv6 literal is addressed path-style, like a dotted quad.
      {"http://[::1]:9000", "http", "[::1]", 9000, true, true},
      {"[::1]", "https", "[::1]", 443, false, true},
      {"https://[2001:db8::1]:8443", "https", "[2001:db8::1]", 8443, true, true},
      {"http://[::1]//?x=1", "http", "[::1]", 80, false, true},
      {"[::ffff:10.0.0.1]:9000", "https", "[::ffff:10.0.0.1]", 9000, true, true},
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

// Settings that would send the requests somewhere other than they name.
TEST(EndpointTest, SettingsThatCannotBeFollowedAreRefused) {
  struct Case {
    const char* setting;
    const char* reason;
  } cases[] = {
      {"http://127.0.0.1:9000/obs", "path \"/obs\" after the host"},
      {" obs.example.com/bucket/ ", "path \"/bucket\" after the host"},
      {"obs.example.com//x?y", "path \"//x\" after the host"},
      {"http://[::1]:9000/obs", "path \"/obs\" after the host"},
      {"HTTPS://obs.example.com", "scheme \"HTTPS\" is not http or https"},
      {"ftp://obs.example.com", "scheme \"ftp\" is not http or https"},
      {"obs.example.com:port", "port \"port\" is not a number"},
      {"obs.example.com:", "port \"\" is not a number"},
      {"http://127.0.0.1:9000x", "port \"9000x\" is not a number"},
      {"[::1]:abc", "port \"abc\" is not a number"},
      {"obs.example.com:99999999999999999999", "port \"99999999999999999999\" is out of range"},
      {"obs.example.com:80:90", "more than one \":\" outside brackets"},
      {"http://::1:9000", "more than one \":\" outside brackets"},
      {"::1", "more than one \":\" outside brackets"},
      {"[::1", "unclosed \"[\""},
      {"http://[::1:9000", "unclosed \"[\""},
      {"[::1]9000", "\"9000\" after \"]\""},
      {"[obs.example.com]", "\"[obs.example.com]\" is not an IPv6 address"},
      {"[]:80", "\"[]\" is not an IPv6 address"},
      {"obs[1].example.com", "\"[\" or \"]\" outside an IPv6 address"},
      {"obs.example.com]:80", "\"[\" or \"]\" outside an IPv6 address"},
      {"user@127.0.0.1:1", "\"@\" in the host"},
      {"http://key:secret@obs.example.com", "\"@\" in the host"},
      {"obs.example.com#x", "\"#\" in the host"},
  };
  for (const Case& c : cases) {
    base::Result<Endpoint> endpoint = PrepareEndpoint(c.setting);
    ASSERT_FALSE(endpoint.ok()) << c.setting;
    EXPECT_EQ(endpoint.error().text(), std::string("invalid endpoint \"") +
                                           std::string(base::TrimSpace(c.setting)) +
                                           "\": " + c.reason);
  }
}

TEST(EndpointTest, RefusalsQuoteTheSettingAndItsParts) {
  base::Result<Endpoint> endpoint = PrepareEndpoint("obs.example.com:\"1\x01");
  ASSERT_FALSE(endpoint.ok());
  EXPECT_EQ(endpoint.error().text(),
            R"(invalid endpoint "obs.example.com:\"1\x01": port "\"1\x01" is not a number)");
}

TEST(EndpointTest, NothingLeftIsNotSet) {
  for (const char* setting : {"", "   ", "\t\n", "///", ":443", "https://", "http:///"}) {
    base::Result<Endpoint> endpoint = PrepareEndpoint(setting);
    ASSERT_FALSE(endpoint.ok()) << setting;
    EXPECT_EQ(endpoint.error().text(), "endpoint is not set") << setting;
  }
}

}  // namespace
}  // namespace uploader::obs
