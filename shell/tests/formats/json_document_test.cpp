/*
 * Runs parse_json_document over two tables, one of texts it must accept and one of texts it must
 * refuse. Accepted texts are compared by parsed value, refused ones by their error description.
 * Failures print the text, which tells the rows apart.
 */
#include "formats/json_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorix::platform {
namespace {

using nlohmann::json;
using ::testing::Eq;
using ::testing::HasSubstr;

TEST(JsonDocument, ReadsOneValueInAnyLayout) {
  const struct {
    std::string_view text;
    json value;
  } cases[] = {
      {" \r\n\t{ } \n", json::object()},
      {R"("just text")", "just text"},
      {R"({"s":"\u00e9\ud83c\udfae","n":[1,-2.5,null]})",
       {{"s", "\xC3\xA9\xF0\x9F\x8E\xAE"}, {"n", {1, -2.5, nullptr}}}},
      // The same key in different objects is no duplicate.
      {R"({"a":{"k":1},"b":[{"k":2},{"k":3}],"k":4})",
       {{"a", {{"k", 1}}}, {"b", {{{"k", 2}}, {{"k", 3}}}}, {"k", 4}}},
  };
  for (const auto& c : cases) {
    const auto document = parse_json_document(c.text);
    ASSERT_TRUE(document) << c.text << ": " << document.error();
    EXPECT_EQ(*document, c.value) << c.text;
  }
}

TEST(JsonDocument, RefusesWhatIsNotStrictlyOneDocument) {
  using namespace std::string_view_literals;
  // Our own descriptions exactly; the library's parse errors by their gist.
  const auto library = HasSubstr("parse error");
  // The rows with a NUL need the sv suffix: a plain literal would be measured up to its first NUL,
  // so "{}\0" would shrink to the valid document "{}".
  const struct {
    std::string_view text;
    ::testing::Matcher<std::string> description;
  } cases[] = {
      {"\xEF\xBB\xBF{}", Eq("byte-order mark before the document")},
      {"{}\0"sv, Eq("NUL byte in the document")},
      {"{\"a\":\"x\0\"}"sv, Eq("NUL byte in the document")},
      {"{\"a\":\"\xC0\xAF\"}", Eq("the document is not valid UTF-8")},
      {"{}\xFF", Eq("the document is not valid UTF-8")},
      {R"({"a":1,"a":1})", Eq(R"(duplicate key "a")")},
      {R"({"x":{"b":1,"b":2}})", Eq(R"(duplicate key "b")")},
      {R"({"x":[{"c":1,"c":[]}]})", Eq(R"(duplicate key "c")")},
      {R"({"":1,"":2})", Eq(R"(duplicate key "")")},
      {"", library},
      {"{} x", library},
      {"{}{}", library},
      {R"({"a":1,})", library},
      {"{} // note", library},
      {"{'a':1}", library},
      {"1e400", HasSubstr("number overflow")},
  };
  for (const auto& c : cases) {
    const auto document = parse_json_document(c.text);
    // Stops here if the text was accepted, since there is then no error to read below.
    ASSERT_FALSE(document) << c.text;
    EXPECT_THAT(document.error(), c.description) << c.text;
  }
}

}  // namespace
}  // namespace vantorix::platform
