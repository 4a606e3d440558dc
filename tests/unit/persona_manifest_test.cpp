/*
 * Pins which manifest texts parse_manifest accepts, the exact message for those it refuses, and
 * the JSON that defaults_json gives for a parsed defaults block. Message text is compared in full
 * for most refusals, so wording and the order of checks both count as behavior. Inputs are plain
 * strings, and outcome() folds success and failure into one string that a table can hold.
 */
#include <gtest/gtest.h>

#include <string>

#include "persona/manifest.h"

namespace korvel::persona {
namespace {

// The three required fields without braces, so a case can add fields and close the object itself.
// Added text must start with a comma.
const std::string kIdentity = R"("id":"p","name":"Pack","version":"1")";

std::string outcome(const std::string& text) {
    auto parsed = parse_manifest(text);
    return parsed ? "ok" : parsed.error().message();
}

TEST(PersonaManifest, SmallestManifestKeepsTextsAsWritten) {
    auto manifest =
        parse_manifest(R"({"id":" p ","name":"Pack","version":"1","description":null})");
    ASSERT_TRUE(manifest);
    // The spaces stay in the stored id. Blankness is judged separately: an id of spaces alone is
    // refused in the next test.
    EXPECT_EQ(manifest->id, " p ");
    EXPECT_TRUE(manifest->keywords.empty());
    EXPECT_TRUE(manifest->personas.empty());
    // A null description reads as absent, unlike a null personas list, which is refused as a wrong
    // type.
    EXPECT_FALSE(manifest->description);
    EXPECT_FALSE(manifest->defaults);
    EXPECT_FALSE(manifest->engines);
}

TEST(PersonaManifest, RefusalsInStepOrder) {
    // Errors in JSON syntax or field type carry this prefix; a missing or blank required field is
    // reported without it.
    const std::string json = "failed to parse JSON: ";
    struct Case {
        std::string text;
        std::string message;
    };
    // Texts with two problems fix the order: with a blank id and no name, the missing name is
    // reported, so presence is checked before blankness. 1e3 counts as floating point though its
    // value is whole, and -1 is an invalid value rather than an invalid type. triggers and
    // respond_to fill one field, so giving both is a duplicate, while repeated unknown keys pass.
    const Case cases[] = {
        {R"({"name":"Pack","version":"1"})", "missing required field: id"},
        {R"({"id":"  ","version":"1"})", "missing required field: name"},
        {R"({"ID":"p","name":"Pack","version":"1"})", "missing required field: id"},
        {R"({"id":"  ","name":"Pack","version":"1"})", "missing required field: id (empty)"},
        {"{\"id\":\"\xE3\x80\x80\xC2\xA0\",\"name\":\"Pack\",\"version\":\"1\"}",
         "missing required field: id (empty)"},
        {"{\"id\":\"\xE2\x80\x8B\",\"name\":\"Pack\",\"version\":\"1\"}", "ok"},
        {R"({"id":"p","name":"Pack","version":" "})", "missing required field: version (empty)"},
        {R"({"id":"p","name":"Pack","version":1})",
         json + "invalid type: integer `1`, expected a string"},
        {"{" + kIdentity + R"(,"personas":null})",
         json + "invalid type: null, expected a sequence"},
        {"{" + kIdentity + R"(,"personas":["a",2]})",
         json + "invalid type: integer `2`, expected a string"},
        {"{" + kIdentity + R"(,"engines":"x"})",
         json + "invalid type: string \"x\", expected struct Engines"},
        {"{" + kIdentity + R"(,"defaults":[]})",
         json + "invalid type: sequence, expected struct BehavioralDefaults"},
        {"{" + kIdentity + R"(,"defaults":{"triggers":1}})",
         json + "invalid type: integer `1`, expected struct RespondTo"},
        {"{" + kIdentity + R"(,"defaults":{"max_context_tokens":1.5}})",
         json + "invalid type: floating point `1.5`, expected u64"},
        {"{" + kIdentity + R"(,"defaults":{"max_context_tokens":1e3}})",
         json + "invalid type: floating point `1000.0`, expected u64"},
        {"{" + kIdentity + R"(,"defaults":{"max_context_tokens":-1}})",
         json + "invalid value: integer `-1`, expected u64"},
        {"{" + kIdentity + R"(,"defaults":{"triggers":{"mentions":"yes"}}})",
         json + "invalid type: string \"yes\", expected a boolean"},
        {"{" + kIdentity + R"(,"defaults":{"triggers":{"keywords":null}}})",
         json + "invalid type: null, expected a sequence"},
        {"{" + kIdentity + R"(,"id":"q"})", json + "duplicate field `id`"},
        {"{" + kIdentity + R"(,"defaults":{"triggers":{},"respond_to":{}}})",
         json + "duplicate field `triggers`"},
        {"{" + kIdentity + R"(,"defaults":{"triggers":{"mentions":true,"mentions":true}}})",
         json + "duplicate field `mentions`"},
        {"{" + kIdentity + R"(,"engines":{"korvel":"1","korvel":"2"}})",
         json + "duplicate field `korvel`"},
        {"{" + kIdentity + R"(,"x":1,"x":2,"other":{"id":1,"id":2},"y":[{"id":1,"id":2}]})", "ok"},
        {"\xEF\xBB\xBF{" + kIdentity + "}", json + "expected value at line 1 column 1"},
        {R"("text")", json + "invalid type: string \"text\", expected struct RawManifest"},
        {"null", json + "invalid type: null, expected struct RawManifest"},
        {std::string(200, '[') + std::string(200, ']'), json + "recursion limit exceeded"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
    // Trailing text and malformed JSON are the reader's own words.
    const std::string malformed[] = {"{" + kIdentity + "} x", "{" + kIdentity + ",}",
                                     "{" + kIdentity};
    for (const auto& bad : malformed) {
        EXPECT_TRUE(outcome(bad).starts_with(json + "parse error at line 1")) << outcome(bad);
    }
}

TEST(PersonaManifest, DefaultsJsonForm) {
    struct Case {
        std::string defaults;
        std::string json;
    };
    // Unset options are left out, but a present triggers object writes its keywords even when
    // empty, so {"triggers":{}} gains an empty list. An explicit false is kept, null counts as
    // unset, unknown keys are dropped, and temperature 1 is written as 1.0.
    const Case cases[] = {
        {"{}", "{}"},
        {R"({"triggers":{}})", R"({"triggers":{"keywords":[]}})"},
        {R"({"respond_to":{"mentions":false,"x":1}})",
         R"({"triggers":{"keywords":[],"mentions":false}})"},
        {R"({"model":"m","temperature":1,"max_context_tokens":200000,"subscribe":["a"],)"
         R"("thread_replies":false,"broadcast_replies":true,"unknown":{"a":[1]},)"
         R"("triggers":{"all_messages":true,"keywords":["k"]}})",
         R"({"broadcast_replies":true,"max_context_tokens":200000,"model":"m","subscribe":["a"],)"
         R"("temperature":1.0,"thread_replies":false,"triggers":{"all_messages":true,"keywords":["k"]}})"},
        {R"({"model":null,"triggers":null})", "{}"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_manifest("{" + kIdentity + ",\"defaults\":" + c.defaults + "}");
        // gtest evaluates the streamed text only on failure, so error() is not called on a parsed
        // manifest.
        ASSERT_TRUE(manifest) << c.defaults << ": " << manifest.error().message();
        // An empty object, or one holding just nulls, must still give a present defaults value.
        ASSERT_TRUE(manifest->defaults);
        EXPECT_EQ(defaults_json(*manifest->defaults).dump(), c.json);
    }
}

}  // namespace
}  // namespace korvel::persona
