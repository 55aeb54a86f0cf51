// docs/api.md against the router: every route the web server registers has
// its heading in the manual ("### METHOD /path").

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/web_fixture.h"
#include "web/server.h"

namespace tw::web {
namespace {

TEST(ApiDocTest, EveryRouteHasItsHeading) {
  tw::testing::WebEnv env;
  ASSERT_TRUE(env.ok());
  std::ifstream in(TW_SOURCE_DIR "/docs/api.md");
  ASSERT_TRUE(in.good()) << "docs/api.md is missing";
  std::set<std::string> headings;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("### ")) headings.insert(line.substr(4));
  }
  const std::vector<std::string>& routes = env.server().RouteTable().Routes();
  ASSERT_FALSE(routes.empty());
  for (const std::string& route : routes) {
    EXPECT_TRUE(headings.contains(route)) << route << " is not in docs/api.md";
  }
}

}  // namespace
}  // namespace tw::web
