/*
 * Feeds command messages as text to read_page_message and checks either the command and arguments
 * it returns or the exact error text. The cases cover wrong shapes, broken JSON, nesting too deep
 * and the size limit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/desktop/shell/page_message.hpp"

namespace kivo::desktop {
namespace {

// Puts the given number of nested arrays inside two objects, so the whole message is levels + 2
// deep.
std::string nested(std::size_t levels) {
  return R"({"cmd":"echo","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(PageMessage, ShapeIsCheckedBeforeTheArgumentsAreUsed) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Well-formed JSON of the wrong shape gets this one text; a parse failure names its position
  // instead. In the deepest case 26 characters precede the brackets, so column 152 is the 126th
  // bracket, the 128th level with the two objects.
  const std::string shape = "Invalid command message: expected {cmd, args} with an argument object";
  const std::vector<Case> cases = {
      {R"({"cmd":"echo","args":{"x":[1,{"y":null}]}})", ""},
      {R"({"cmd":"echo"})", ""},
      {R"({"cmd":"echo","args":[]})", shape},
      {R"({"cmd":"echo","args":null})", shape},
      {R"({"cmd":7,"args":{}})", shape},
      {R"({"args":{}})", shape},
      {R"(["echo",{}])", shape},
      {"", "Invalid command message: EOF while parsing a value at line 1 column 0"},
      {R"({"cmd":"echo","args":{})", "Invalid command message: EOF while parsing an object at line 1 column 23"},
      {nested(100), ""},
      {nested(150000), "Invalid command message: recursion limit exceeded at line 1 column 152"},
  };
  for (const auto& c : cases) {
    auto got = read_page_message(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text.substr(0, 60) << ": " << got.error();
      EXPECT_EQ(got->command, "echo");
      // Holds for the message without args too: they come back as an object, though an explicit
      // null is refused.
      EXPECT_TRUE(got->args.is_object());
    } else {
      ASSERT_FALSE(got.has_value()) << c.text.substr(0, 60);
      EXPECT_EQ(got.error(), c.error) << c.text.substr(0, 60);
    }
  }
}

TEST(PageMessage, AnOversizedMessageIsRefusedUnread) {
  std::string big = R"({"cmd":"echo","args":{"t":")" + std::string(kPageMessageMaxBytes, 'x') + "\"}}";
  auto got = read_page_message(big);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Invalid command message: larger than 16777216 bytes");
  // Right at the limit it is read.
  big.resize(kPageMessageMaxBytes - 3);
  // These three bytes bring the text to exactly kPageMessageMaxBytes and close it as valid JSON
  // again.
  big += "\"}}";
  EXPECT_TRUE(read_page_message(big).has_value());
}

}  // namespace
}  // namespace kivo::desktop
