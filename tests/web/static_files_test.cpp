/*
 * Checks the files built into the program against the files on disk, first through the in-memory
 * lookup and then over real HTTP. One table of paths, names and content types drives both the
 * lookup test and the main wire test, and the expected bytes are read from disk at each
 * comparison. The wire tests add the static routes to the fixture's router, start the server and
 * then compare status, headers and body.
 */
#include "web/static_files.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "web/secure_headers.h"
#include "web_test_util.h"

namespace tw::web {
namespace {

// The file as the build makes it: app.js and style.css are joined from their
// parts into the build tree, index.html is taken from the sources as it is.
std::string SourceFile(const std::string& name) {
  std::string path = name == "index.html" ? std::string(TW_SOURCE_DIR) + "/src/web/static/" + name
                                          : std::string(TW_BINARY_DIR) + "/generated/" + name;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened fails the test without stopping it; the function then returns an
  // empty string.
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Expected {
  std::string path, name, content_type;
};
const Expected kFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
};

TEST(StaticFilesTest, TheThreeFilesAreBuiltIn) {
  ASSERT_EQ(StaticFiles().size(), 3u);
  for (const auto& e : kFiles) {
    SCOPED_TRACE(e.path);
    const StaticFile* f = FindStaticFile(e.path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, e.name);
    EXPECT_EQ(f->content_type, e.content_type);
    std::string want = SourceFile(e.name);
    // An empty source file opens without error, and would equal empty built-in bytes on the next
    // line.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(f->bytes, want);
  }
  // Lookup is by exact path: the page is found as "/" and not by its file name, and a trailing
  // slash is not trimmed.
  EXPECT_EQ(FindStaticFile("/index.html"), nullptr);
  EXPECT_EQ(FindStaticFile("/app.js/"), nullptr);
}

TEST(StaticFilesTest, ThePageLoadsItsScriptAndStyleWithNothingInline) {
  std::string page(FindStaticFile("/")->bytes);
  EXPECT_NE(page.find("<title>Tidewatch</title>"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/style.css\">"), std::string::npos);
  // The content security policy allows no inline script or style.
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The search is for a space followed by "on", so plain page text such as "turn on" fails here
  // too.
  EXPECT_EQ(page.find(" on"), std::string::npos);  // no onload= or the like
}

class StaticWireTest : public testing::ServerFixture {};

TEST_F(StaticWireTest, ServedFromTheSiteRoot) {
  AddStaticRoutes(router_);
  StartServer();
  for (const auto& e : kFiles) {
    SCOPED_TRACE(e.path);
    testing::WebReply get = testing::Get(address_, e.path);
    ASSERT_EQ(get.error, "");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Header("Content-Type"), e.content_type);
    EXPECT_EQ(get.body, SourceFile(e.name));
    EXPECT_EQ(get.Header("Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(get.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(get.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(get.Header("Referrer-Policy"), "no-referrer");
    EXPECT_FALSE(get.Has("Cache-Control"));

    testing::WebReply head = testing::Fetch(address_, {.method = "HEAD", .path = e.path});
    ASSERT_EQ(head.error, "");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // HEAD must announce the size of the body that GET sends, although its own body is empty.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.Header("Content-Type"), e.content_type);
  }
}

TEST_F(StaticWireTest, OtherPathsAndMethods) {
  AddStaticRoutes(router_);
  StartServer();
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  };
  // The query string plays no part in the match, so "/app.js?v=2" is served; a known path with a
  // wrong method gives 405 and lists the allowed ones.
  const Case cases[] = {
      {"GET", "/index.html", 404, ""},       {"GET", "/static/app.js", 404, ""},
      {"GET", "/../../etc/passwd", 404, ""}, {"GET", "/app.js?v=2", 200, ""},
      {"POST", "/", 405, "GET, HEAD"},       {"DELETE", "/style.css", 405, "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    testing::WebReply reply = testing::Fetch(address_, {.method = c.method, .path = c.path});
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("Allow"), c.allow);
    // StartServer wraps the whole router in Secure, so error answers are expected to carry the
    // security headers as well.
    EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
    if (c.status != 200) {
      EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    }
  }
}

}  // namespace
}  // namespace tw::web
