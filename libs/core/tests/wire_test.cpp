/*
 * Checks the HTTP requests built for each kind of chat service and the reading of their model
 * lists, without any network. The tests look up a built-in provider by id, build a request from
 * base address, model, key and prompt, and compare URL, headers and JSON body with exact strings.
 * Tests for bad input expect an error instead of a request. Since bodies are compared byte for
 * byte, a change in key order, number format or escaping shows up here.
 */
#include "kivo/core/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kivo::core {
namespace {

using Strings = std::vector<std::string>;

// An unknown id throws instead of returning null, so a mistyped id fails its test with the id in
// the message.
const BuiltinProvider& provider(std::string_view id) {
  const BuiltinProvider* p = find_builtin_provider(id);
  if (p == nullptr) throw std::logic_error("no provider " + std::string(id));
  return *p;
}

// The prompt and the text contain a line feed, quotes and a tab, so JSON escaping is exercised in
// each body built from them.
ChatRequest request(float temperature, bool json_output = false) {
  ChatRequest r;
  r.system_prompt = "译成中文。\n保留\"引号\"";
  r.user_text = "Hello\tworld";
  r.temperature = temperature;
  r.max_tokens = 8192;
  r.json_output = json_output;
  return r;
}

// For requests that should succeed. On an error it records a failure and returns an empty spec,
// whose body must not be dereferenced; tests that expect an error call build_chat_request
// directly.
HttpRequestSpec build(std::string_view id, std::string_view base, std::string_view model,
                      std::string_view key, const ChatRequest& req) {
  auto r = build_chat_request(provider(id), base, model, key, req);
  if (!r.ok()) {
    ADD_FAILURE() << "build failed: " << r.error().display();
    return {};
  }
  return *r;
}

// The escaped forms of the prompt and text above, as they appear in bodies.
constexpr std::string_view kSystemJson = R"("译成中文。\n保留\"引号\"")";
// In a raw literal \t is a backslash and a letter, as JSON writes a tab, and not the tab itself.
constexpr std::string_view kUserJson = R"("Hello\tworld")";

// The keys of each JSON object come out in alphabetical order, which is why content stands before
// role and response_format between model and stream. The trailing slashes of the base and the
// blanks around the key must be gone. Temperature is a float widened to double, so 0.2f is written
// as 0.20000000298023224, while 1.5f is exact and stays 1.5.
TEST(ChatRequestBuild, OpenAiCompatibleRequestByteForByte) {
  const auto spec = build("openai", "https://api.example.test/v1///", "gpt-4o-mini", "  sk-abc \n",
                          request(0.2f));
  EXPECT_EQ(spec.method, "POST");
  EXPECT_EQ(spec.url, "https://api.example.test/v1/chat/completions");
  EXPECT_EQ(spec.headers,
            (HeaderList{{"content-type", "application/json"}, {"authorization", "Bearer sk-abc"}}));
  EXPECT_EQ(spec.body,
            R"({"messages":[{"content":)" + std::string(kSystemJson) +
                R"(,"role":"system"},{"content":)" + std::string(kUserJson) +
                R"(,"role":"user"}],"model":"gpt-4o-mini","stream":true,)"
                R"("stream_options":{"include_usage":true},"temperature":0.20000000298023224})");

  const auto json =
      build("deepseek", "https://api.example.test/v1", "deepseek-chat", "k", request(1.5f, true));
  EXPECT_EQ(json.body, R"({"messages":[{"content":)" + std::string(kSystemJson) +
                           R"(,"role":"system"},{"content":)" + std::string(kUserJson) +
                           R"(,"role":"user"}],"model":"deepseek-chat",)"
                           R"("response_format":{"type":"json_object"},"stream":true,)"
                           R"("stream_options":{"include_usage":true},"temperature":1.5})");
}

// Azure names the deployment in the path, and its key goes into api-key without the Bearer prefix.
// Only the path uses the trimmed name.
TEST(ChatRequestBuild, AzureRequestUsesTheTrimmedDeploymentInTheUrl) {
  const auto spec =
      build("azure", "https://res.example.test/", " my-deploy ", "azkey", request(0.0f));
  EXPECT_EQ(spec.url,
            "https://res.example.test/openai/deployments/my-deploy/chat/completions"
            "?api-version=2024-10-21");
  EXPECT_EQ(spec.headers, (HeaderList{{"content-type", "application/json"}, {"api-key", "azkey"}}));
  // The body carries the model exactly as passed.
  EXPECT_EQ(spec.body, R"({"messages":[{"content":)" + std::string(kSystemJson) +
                           R"(,"role":"system"},{"content":)" + std::string(kUserJson) +
                           R"(,"role":"user"}],"model":" my-deploy ","stream":true,)"
                           R"("stream_options":{"include_usage":true},"temperature":0.0})");
}

TEST(ChatRequestBuild, AnthropicRequestByteForByte) {
  // Everything up to the temperature value, which comes last in key order, so the two requests
  // below differ only in what is appended. The system prompt is a top-level field here and not a
  // message.
  const std::string expected_head = R"({"max_tokens":8192,"messages":[{"content":)" +
                                    std::string(kUserJson) +
                                    R"(,"role":"user"}],"model":"claude-3-5-haiku-latest",)"
                                    R"("stream":true,"system":)" +
                                    std::string(kSystemJson) + R"(,"temperature":)";
  const auto spec = build("anthropic", "https://api.example.test/v1/", "claude-3-5-haiku-latest",
                          "sk-ant", request(0.3f));
  EXPECT_EQ(spec.url, "https://api.example.test/v1/messages");
  EXPECT_EQ(spec.headers, (HeaderList{{"content-type", "application/json"},
                                      {"x-api-key", "sk-ant"},
                                      {"anthropic-version", "2023-06-01"}}));
  EXPECT_EQ(spec.body, expected_head + "0.30000001192092896}");

  // Temperatures above 1 are lowered to 1; the JSON flag changes nothing here.
  const auto hot = build("anthropic", "https://api.example.test/v1", "claude-3-5-haiku-latest",
                         "sk-ant", request(1.5f, true));
  EXPECT_EQ(hot.body, expected_head + "1.0}");
  // Asking for JSON output adds no header either.
  EXPECT_EQ(hot.headers, spec.headers);

  ChatRequest small = request(0.5f);
  small.max_tokens = 100;
  const auto limited = build("anthropic", "https://api.example.test/v1", "m", "k", small);
  // The limit comes from the request and is not a fixed 8192. As max_tokens sorts first, the
  // searched text starts at the opening brace.
  EXPECT_NE(limited.body->find(R"({"max_tokens":100,)"), std::string::npos);
}

// For Gemini the model appears in the URL and not in the body, and the key travels in a header, so
// it stays out of the query string. The JSON flag becomes responseMimeType inside
// generationConfig.
TEST(ChatRequestBuild, GeminiRequestByteForByte) {
  const auto spec = build("gemini", "https://gl.example.test/v1beta/", "gemini-2.0-flash", "AIza",
                          request(0.4f, true));
  EXPECT_EQ(spec.url,
            "https://gl.example.test/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse");
  EXPECT_EQ(spec.headers,
            (HeaderList{{"content-type", "application/json"}, {"x-goog-api-key", "AIza"}}));
  EXPECT_EQ(spec.body, R"({"contents":[{"parts":[{"text":)" + std::string(kUserJson) +
                           R"(}],"role":"user"}],"generationConfig":{"responseMimeType":)"
                           R"("application/json","temperature":0.4000000059604645},)"
                           R"("systemInstruction":{"parts":[{"text":)" +
                           std::string(kSystemJson) + "}]}}");
  const auto plain =
      build("gemini", "https://gl.example.test/v1beta", "gemini-2.0-flash", "AIza", request(0.5f));
  // Without the JSON flag temperature is the only entry; the closing brace in the searched text
  // proves that nothing follows it.
  EXPECT_NE(plain.body->find(R"("generationConfig":{"temperature":0.5},)"), std::string::npos);
}

TEST(ChatRequestBuild, TemperatureIsWidenedAndNonFiniteIsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* id;
    float temperature;
    const char* written;
  };
  // JSON has no NaN or infinity, so they are written as null. Anthropic's upper limit of 1 comes
  // before that: NaN and +infinity turn into 1.0, whereas -infinity lies below the limit, stays
  // non-finite and becomes null. The other kinds shown have no such limit, as 2.0 for openai
  // proves.
  const Case cases[] = {
      {"openai", 0.5f, "0.5"},
      {"openai", 0.0f, "0.0"},
      {"openai", 0.2f, "0.20000000298023224"},
      {"openai", 2.0f, "2.0"},
      {"openai", nan, "null"},
      {"openai", inf, "null"},
      {"anthropic", nan, "1.0"},
      {"anthropic", inf, "1.0"},
      {"anthropic", -inf, "null"},
      {"anthropic", 1.0f, "1.0"},
      {"gemini", 0.7f, "0.699999988079071"},
  };
  for (const Case& c : cases) {
    const auto spec = build(c.id, "https://x.test/v1", "m", "k", request(c.temperature));
    // Guards the dereference below, since build returns a spec without a body when it fails.
    ASSERT_TRUE(spec.body);
    // Temperature is the last key of its object in all three formats, so the closing brace marks
    // the end of the number. Without it a search for 0.2 would also accept 0.20000000298023224.
    EXPECT_NE(spec.body->find(std::string("\"temperature\":") + c.written + "}"), std::string::npos)
        << c.id << " " << c.temperature << ": " << *spec.body;
  }
}

TEST(ChatRequestBuild, MissingInputsAreReportedInOrder) {
  struct Case {
    const char* id;
    const char* base;
    const char* model;
    const char* key;
    CoreError want;
  };
  // Blank text counts as missing. A missing base gets its own error for azure, and the custom row,
  // which lacks a key as well, still reports the base. The ollama row has no key either, yet it is
  // the empty model that is reported: a local server needs no key.
  const Case cases[] = {
      {"azure", " \t", "deploy", "key", CoreError::missing_azure_endpoint()},
      {"custom", "", "m", "", CoreError::missing_base_url()},  // the base is checked first
      {"openai", "https://x.test/v1", "gpt-4o", "  ", CoreError::missing_api_key()},
      {"azure", "https://x.test", "deploy", "", CoreError::missing_api_key()},
      {"openai", "https://x.test/v1", " ", "key", CoreError::model_unavailable("(未选择)")},
      {"ollama", "http://127.0.0.1:11434/v1", "", "", CoreError::model_unavailable("(未选择)")},
  };
  for (const Case& c : cases) {
    auto r = build_chat_request(provider(c.id), c.base, c.model, c.key, request(0.3f));
    ASSERT_FALSE(r.ok()) << c.id;
    // Compares the whole error and not just its kind, so the placeholder text for an unselected
    // model is checked as well.
    EXPECT_EQ(r.error(), c.want) << c.id << ": " << r.error().display();
  }
}

// A blank key must leave the authorization header out altogether; a bare "Bearer " would be a
// header with no key in it.
TEST(ChatRequestBuild, LocalServerSendsAKeyOnlyWhenOneIsStored) {
  const auto without = build("ollama", "http://127.0.0.1:11434/v1", "llama3", " ", request(0.3f));
  EXPECT_EQ(without.headers, (HeaderList{{"content-type", "application/json"}}));
  EXPECT_EQ(without.url, "http://127.0.0.1:11434/v1/chat/completions");
  const auto with =
      build("lmstudio", "http://127.0.0.1:1234/v1", "qwen", "local-key", request(0.3f));
  EXPECT_EQ(with.headers, (HeaderList{{"content-type", "application/json"},
                                      {"authorization", "Bearer local-key"}}));
}

// The model name is put into a URL path, so it has to stay one path segment whatever it contains.
// Percent-encoding does this: "a/b" becomes a%2Fb, and "%2e%2e" becomes %252e%252e, because the
// percent sign is encoded too and a server decodes it back to the literal name. "..x" is allowed,
// since only a segment made up entirely of dots has a special meaning.
TEST(ChatRequestBuild, ModelNameCannotRedirectGeminiOrAzureRequests) {
  const char* const models[] = {"../../files",
                                "x?key=stolen",
                                "x#frag",
                                "a/b",
                                "evil model",
                                "%2e%2e",
                                "a:generateContent?alt=json",
                                "模型",
                                "..x"};
  for (const char* model : models) {
    SCOPED_TRACE(model);
    const auto gemini =
        build("gemini", "https://gl.example.test/v1beta", model, "k", request(0.3f));
    const std::string gemini_prefix = "https://gl.example.test/v1beta/models/";
    const std::string gemini_suffix = ":streamGenerateContent?alt=sse";
    // Both must hold before the segment is cut out: if the prefix or suffix were absent, the
    // unsigned length could wrap.
    ASSERT_TRUE(gemini.url.starts_with(gemini_prefix));
    ASSERT_TRUE(gemini.url.ends_with(gemini_suffix));
    const std::string segment = gemini.url.substr(
        gemini_prefix.size(), gemini.url.size() - gemini_prefix.size() - gemini_suffix.size());
    // The colon is in the list because Gemini separates the model from the method with one; a raw
    // colon in the name could select another method.
    EXPECT_EQ(segment.find_first_of("/?#: "), std::string::npos) << segment;
    EXPECT_EQ(segment, encode_path_segment(model));

    const auto azure = build("azure", "https://res.example.test", model, "k", request(0.3f));
    EXPECT_EQ(azure.url, "https://res.example.test/openai/deployments/" +
                             encode_path_segment(model) +
                             "/chat/completions?api-version=2024-10-21");
  }
  EXPECT_EQ(encode_path_segment("../x?y#z w%"), "..%2Fx%3Fy%23z%20w%25");
  EXPECT_EQ(encode_path_segment("gpt-4o_mini.v2~1"), "gpt-4o_mini.v2~1");
  // Encoding works on UTF-8 bytes, so one character of three bytes gives three escapes.
  EXPECT_EQ(encode_path_segment("模"), "%E6%A8%A1");
  // A whole dot segment would be dropped by URL normalisation even encoded.
  for (const char* dots : {".", "..", " .. "}) {
    auto r =
        build_chat_request(provider("azure"), "https://res.example.test", dots, "k", request(0.3f));
    // Encoding leaves dots as they are, so these names are refused instead. " .. " shows that the
    // check applies to the trimmed name.
    ASSERT_FALSE(r.ok()) << dots;
    EXPECT_EQ(r.error().kind(), CoreErrorKind::ModelUnavailable);
  }
}

// A line break in a key or a URL could start a new header line, and a NUL could end the string
// early in C interfaces. Such input is refused as a whole and not cleaned up. The openai row with
// a broken model name is refused as well, although that name would only go into the JSON body.
TEST(ChatRequestBuild, LineBreaksAndNulNeverReachTheWire) {
  using namespace std::string_literals;
  struct Case {
    const char* id;
    std::string base;
    std::string model;
    std::string key;
  };
  // The s suffix keeps what follows the NUL: "AIza\0evil"s has nine characters, while a string
  // made from the plain literal would stop after four. The fields of Case are std::string for the
  // same reason.
  const Case cases[] = {
      {"openai", "https://x.test/v1", "gpt-4o", "sk-a\r\nx-injected: 1"},
      {"anthropic", "https://x.test/v1", "claude", "sk-a\nb"},
      {"gemini", "https://x.test/v1beta", "gemini", "AIza\0evil"s},
      {"openai", "https://x.test/v1", "gpt-4o\r\nx: y", "sk-a"},
      {"azure", "https://x.test", "dep\0loy"s, "k"},
      {"openai", "https://x.test/v1\r\nHost: other", "gpt-4o", "sk-a"},
      {"ollama", "http://127.0.0.1:11434/v1\0.evil"s, "llama3", ""},
  };
  for (const Case& c : cases) {
    auto r = build_chat_request(provider(c.id), c.base, c.model, c.key, request(0.3f));
    ASSERT_FALSE(r.ok()) << c.id << " " << c.key;
    EXPECT_EQ(r.error().kind(), CoreErrorKind::NetworkUnreachable);
  }
  // Surrounding line breaks are blanks and are trimmed away from the key.
  const auto trimmed =
      build("openai", "https://x.test/v1", "gpt-4o", "\r\nsk-a\r\n", request(0.3f));
  EXPECT_EQ(trimmed.headers.back(),
            (std::pair<std::string, std::string>{"authorization", "Bearer sk-a"}));
  // The same rule holds for the request that lists the models.
  auto models = build_models_request(provider("openai"), "https://x.test/v1", "sk\r\nx");
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(models.error().kind(), CoreErrorKind::NetworkUnreachable);
}

// These are GET requests without a body, so there is no content-type header, and a local server
// without a key gets no headers at all. The azure URL names no deployment, since the list belongs
// to the whole resource.
TEST(ModelsRequestBuild, UrlsHeadersAndChecks) {
  struct Case {
    const char* id;
    const char* base;
    const char* key;
    const char* url;
    HeaderList headers;
  };
  const Case cases[] = {
      {"openai",
       "https://x.test/v1/",
       "sk",
       "https://x.test/v1/models",
       {{"authorization", "Bearer sk"}}},
      {"azure",
       "https://res.test//",
       "az",
       "https://res.test/openai/models?api-version=2024-10-21",
       {{"api-key", "az"}}},
      {"anthropic",
       "https://x.test/v1",
       "ant",
       "https://x.test/v1/models",
       {{"x-api-key", "ant"}, {"anthropic-version", "2023-06-01"}}},
      {"gemini",
       "https://g.test/v1beta",
       "AIza",
       "https://g.test/v1beta/models",
       {{"x-goog-api-key", "AIza"}}},
      {"ollama", "http://127.0.0.1:11434/v1", "", "http://127.0.0.1:11434/v1/models", {}},
  };
  for (const Case& c : cases) {
    auto r = build_models_request(provider(c.id), c.base, c.key);
    ASSERT_TRUE(r.ok()) << c.id;
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->headers, c.headers) << c.id;
    EXPECT_FALSE(r->body);
  }
  // Base and key are checked as for a chat request: a blank base counts as missing and comes
  // before the key.
  auto no_base = build_models_request(provider("custom"), "  ", "");
  ASSERT_FALSE(no_base.ok());
  EXPECT_EQ(no_base.error(), CoreError::missing_base_url());
  auto no_key = build_models_request(provider("gemini"), "https://g.test", "");
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error(), CoreError::missing_api_key());
}

// Trailing slashes of the base are dropped and one is put in, so "v1///" and "v1" give the same
// URL. An empty base still gets the slash.
TEST(JoinEndpoint, OneSlashBetweenBaseAndPath) {
  EXPECT_EQ(join_endpoint("https://x.test/v1", "models"), "https://x.test/v1/models");
  EXPECT_EQ(join_endpoint("https://x.test/v1///", "chat/completions"),
            "https://x.test/v1/chat/completions");
  EXPECT_EQ(join_endpoint("", "models"), "/models");
}

// The result is sorted by bytes and free of duplicates: b, a, b gives a, b. Entries without a
// string id are skipped, and valid JSON of another shape gives an empty list, not an error.
TEST(ParseModelList, IdsByWire) {
  struct Case {
    WireKind wire;
    std::string body;
    Strings want;
  };
  // For Gemini the prefix "models/" is removed once and other names stay whole: "models/" leaves
  // an empty string, "models" without the slash is kept, and so is "tunedModels/t". In the last
  // row é begins with byte C3 and therefore sorts after b, which is 62.
  const Case cases[] = {
      {WireKind::OpenAiCompatible, R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})", {"a", "b"}},
      {WireKind::AzureOpenAi,
       R"({"data":[{"id":"gpt-4o"},{"id":7},{"name":"x"},"s",{"id":"Z"}]})",
       {"Z", "gpt-4o"}},
      {WireKind::Anthropic,
       R"({"data":[{"id":"claude-3-5-haiku-latest","type":"model"}],"has_more":false})",
       {"claude-3-5-haiku-latest"}},
      {WireKind::OpenAiCompatible, R"({"object":"list"})", {}},
      {WireKind::OpenAiCompatible, R"({"data":{"id":"a"}})", {}},
      {WireKind::OpenAiCompatible, R"({"data":[]})", {}},
      {WireKind::OpenAiCompatible, R"([{"id":"a"}])", {}},
      {WireKind::OpenAiCompatible, R"({"models":[{"name":"models/x"}]})", {}},
      {WireKind::Gemini,
       R"({"models":[{"name":"models/gemini-2.0-flash"},{"name":"tunedModels/t"},{"name":"models/"},{"name":"models"}]})",
       {"", "gemini-2.0-flash", "models", "tunedModels/t"}},
      {WireKind::Gemini, R"({"data":[{"id":"a"}]})", {}},
      // Byte order: upper case before lower case, multi-byte text last.
      {WireKind::OpenAiCompatible,
       R"({"data":[{"id":"éa"},{"id":"b"},{"id":"B"}]})",
       {"B", "b", "éa"}},
  };
  for (const Case& c : cases) {
    auto r = parse_model_list(c.wire, c.body);
    ASSERT_TRUE(r.ok()) << c.body;
    EXPECT_EQ(*r, c.want) << c.body;
  }
}

TEST(ParseModelList, NonJsonReplyIsAnError) {
  // 100000 nested arrays: the reader must answer with an ordinary error and not run out of stack.
  const std::string deep = "{\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Besides text that is no JSON, this covers an empty reply, one that breaks off, a complete
  // value followed by more text, and 1e400, which is too large for a double.
  for (const std::string& body : {std::string("<html>502 Bad Gateway</html>"), std::string(""),
                                  std::string("{\"data\":["), std::string("{} x"),
                                  std::string(R"({"data":[{"id":"a","n":1e400}]})"), deep}) {
    auto r = parse_model_list(WireKind::OpenAiCompatible, body);
    // Only the first 60 bytes are shown, as the nested body is over 200000 bytes long.
    ASSERT_FALSE(r.ok()) << body.substr(0, 60);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::UnexpectedResponse);
    EXPECT_TRUE(r.error().text().starts_with("模型列表不是合法 JSON：")) << r.error().text();
    // Some detail must follow the fixed opening words, but without the exception tag of the JSON
    // parser, which means nothing to a user.
    EXPECT_GT(r.error().text().size(), std::string_view("模型列表不是合法 JSON：").size());
    EXPECT_EQ(r.error().text().find("[json.exception"), std::string::npos);
  }
}

}  // namespace
}  // namespace kivo::core
