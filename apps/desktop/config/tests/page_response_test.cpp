/*
 * Runs respond_to_page_request against the assets embedded in the build. HTML pages must come back
 * with a content security policy, other embedded files without one, and unknown paths as a 404
 * that names the path.
 */
#include <gtest/gtest.h>

#include "kivo/desktop/config/page_response.hpp"

namespace kivo::desktop {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(PageResponse, ServesPagesWithThePolicyAndOtherFilesWithout) {
  const AppContext ctx = generate_context(embedded_assets());
  // The policy of settings.html is the expected value for all seven pages, so a page whose script
  // hashes differ from it fails the comparison below.
  const std::string policy = page_content_security_policy(
      ctx.config.csp, ctx.assets.hashes_for_page("/settings.html"));

  for (const char* page : {"/panel.html", "/quick.html", "/compose.html", "/compare.html",
                           "/settings.html", "/history.html", "/onboarding.html"}) {
    const PageResponse r = respond_to_page_request(ctx, page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_EQ(r.media_type, "text/html");
    ASSERT_TRUE(r.content_security_policy) << page;
    EXPECT_EQ(*r.content_security_policy, policy);  // no page has inline scripts
    EXPECT_TRUE(text(r.body).starts_with("<!doctype html>")) << page;
  }
  // Walking the table itself covers newly embedded files without a change here.
  for (const auto& row : ctx.assets.iterate()) {
    if (row.path.ends_with(".html")) continue;
    const PageResponse r = respond_to_page_request(ctx, row.path);
    EXPECT_EQ(r.status, 200) << row.path;
    EXPECT_FALSE(r.content_security_policy) << row.path;
    EXPECT_FALSE(r.body.empty());
  }
}

TEST(PageResponse, AnswersMissingPathsWithAPlainTextError) {
  const AppContext ctx = generate_context(embedded_assets());
  // Lookup is by exact path: "/" gets no index page, case matters, and a folder prefix matches
  // nothing.
  for (const char* path : {"/", "/index.html", "/PANEL.html", "/assets/"}) {
    const PageResponse r = respond_to_page_request(ctx, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.media_type, "text/plain; charset=utf-8");
    EXPECT_EQ(text(r.body), std::string("asset not found: ") + path);
    EXPECT_FALSE(r.content_security_policy);
  }
}

}  // namespace
}  // namespace kivo::desktop
