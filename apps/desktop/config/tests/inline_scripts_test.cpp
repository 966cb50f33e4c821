/*
 * Checks that inline_scripts returns the bodies of script elements without a src attribute, in
 * document order and with whitespace kept, and that markup it cannot finish gives no result
 * instead of a partial list.
 */
#include <gtest/gtest.h>

#include "kivo/desktop/config/inline_scripts.hpp"

namespace kivo::desktop {
namespace {

using Scripts = std::vector<std::string>;

TEST(InlineScripts, FindsScriptsWithoutSrcOnly) {
  const struct {
    const char* html;
    Scripts expected;
  } cases[] = {
      {"<html><head><script type=\"module\" crossorigin src=\"/assets/a.js\"></script></head></html>", {}},
      {"<script>alert(1)</script>", {"alert(1)"}},
      {"<SCRIPT Type=module>A</Script ><script\nsrc='/x.js'></script><script>\nB\n</script>", {"A", "\nB\n"}},
      {"<script data-src=\"x\">C</script>", {"C"}},     // not a src attribute
      {"<script srcdoc=1>D</script>", {"D"}},
      {"<script src = \"/y.js\"></script>", {}},
      {"<scripts>not a script</scripts><noscript>x</noscript>", {}},
      {"<script></script>", {""}},
      {"plain text", {}},
  };
  for (const auto& c : cases) {
    const auto found = inline_scripts(c.html);
    // An empty list still counts as found; stopping here keeps the dereference below valid.
    ASSERT_TRUE(found) << c.html;
    EXPECT_EQ(*found, c.expected) << c.html;
  }
  // One input lacks the end tag, the other even the end of its start tag.
  EXPECT_FALSE(inline_scripts("<script>never closed"));
  EXPECT_FALSE(inline_scripts("<script type=module"));
}

}  // namespace
}  // namespace kivo::desktop
