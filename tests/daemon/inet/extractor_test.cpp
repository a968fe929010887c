// The extractor as tables: paths over a weather-like document, the refusals of bad extractor rules,
// output names, and values that are not valid JSON becoming null.
#include <gtest/gtest.h>

#include <string>

#include "daemon/inet/extractor.h"

namespace {

struct Outcome {
    std::string json, error;
};

Outcome extract(const std::string &spec, const std::string &doc) {
    extractor_result r;
    extractor_apply(&r, spec.c_str(), doc.data(), doc.size());
    Outcome o{r.json ? r.json : "", r.error ? r.error : ""};
    EXPECT_TRUE((r.json == nullptr) != (r.error == nullptr)) << spec;
    extractor_result_free(&r);
    return o;
}

std::string one(const std::string &path) {
    return R"({"type":"jsonpath","fields":{"v":")" + path + R"("}})";
}

const std::string kDoc = R"( {"geometry": {"type": "Point", "coordinates": [ -77.03, 38.9 ]},
  "properties": {"temperature": {"value": 21.5, "unit": "degC"}, "Timestamp": "x",
                 "timestamp": "2026-12-15T18:00:00+00:00", "ok": true, "gone": null,
                 "obj": { "a" : [1, 2] }, "esc\"key": 7, "list": []}} )";

TEST(Extractor, PathsOverADocument) {
    struct Row {
        const char *path;
        const char *value;
    } rows[] = {
        {"$.geometry.coordinates[1]", "38.9"},
        {"$.geometry.coordinates[0]", "-77.03"},
        {"$.geometry.coordinates[2]", "null"},      // past the end
        {"$.geometry.coordinates[]", "null"},       // empty index
        {"$.geometry.coordinates[a]", "null"},      // not digits
        {"$.geometry.coordinates[1", "null"},       // no closing bracket
        {"$.properties.temperature.value", "21.5"},
        {"$.properties.timestamp", "\"2026-12-15T18:00:00+00:00\""},  // a string keeps its quotes
        {"$.properties.Timestamp", "\"x\""},        // case matters both ways
        {"$.properties.TIMESTAMP", "null"},
        {"$.properties.obj", "{ \"a\" : [1, 2] }"},  // inner spacing kept
        {"$.properties.obj.a[1]", "2"},
        {"$.properties.ok", "true"},
        {"$.properties.gone", "null"},
        {"$.properties.list", "[]"},
        {"$.properties.list[0]", "null"},
        {"$..properties...ok", "true"},             // runs of dots change nothing
        {"properties.ok", "true"},                  // the leading '$' is optional
        {"$.nothing", "null"},
        {"$.geometry[0]", "null"},                  // an object is not an array
        {"$.geometry.coordinates.x", "null"},       // an array is not an object
    };
    std::string spec = R"({"type":"jsonpath","fields":{)";
    std::string want = "{";
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        Outcome o = extract(one(rows[i].path), kDoc);
        EXPECT_EQ(o.json, std::string(R"({"v":)") + rows[i].value + "}") << rows[i].path;
        spec += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\":\"" + rows[i].path + "\"";
        want += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\":" + rows[i].value;
    }
    // All at once, in written order.
    EXPECT_EQ(extract(spec + "}}", kDoc).json, want + "}");
    // The whole document, surrounding white space included.
    EXPECT_EQ(extract(one("$"), kDoc).json, "{\"v\":" + kDoc + "}");
    EXPECT_EQ(extract(one(""), kDoc).json, "{\"v\":" + kDoc + "}");
}

TEST(Extractor, SpecificationRefusals) {
    struct Row {
        std::string spec, error;
    } rows[] = {
        {R"( {"type":"jsonpath","fields":{}})", "spec missing 'type'"},
        {R"({"fields":{}})", "spec missing 'type'"},
        {R"({"type":"JSONPATH","fields":{}})", "only 'jsonpath' extractor type supported"},
        {R"({"type":"json\path","fields":{}})", "only 'jsonpath' extractor type supported"},
        {R"({"type":"jsonpath"})", "spec missing 'fields'"},
        {R"({"type":"jsonpath","fields":[]})", "'fields' must be an object"},
        {R"({"type":"jsonpath","fields":{1:"$"}})", "malformed 'fields' (expected key)"},
        {R"({"type":"jsonpath","fields":{"a)", "malformed field key"},
        {R"({"type":"jsonpath","fields":{"a" "$"}})", "missing ':' after field key"},
        {R"({"type":"jsonpath","fields":{"a":5}})", "field path must be a string"},
        {R"({"type":"jsonpath","fields":{"a":"$.x)", "unterminated path string"},
        {one("$." + std::string(254, 'p')), "path too long"},
    };
    for (const Row &row : rows) EXPECT_EQ(extract(row.spec, "{}").error, row.error) << row.spec;
    EXPECT_EQ(extract(one("$." + std::string(253, 'p')), "{}").json, R"({"v":null})") << "255 bytes is allowed";
    extractor_result r;
    extractor_apply(&r, nullptr, "{}", 2);
    EXPECT_STREQ(r.error, "null input");
    extractor_result_free(&r);
    extractor_apply(&r, "{}", nullptr, 0);
    EXPECT_STREQ(r.error, "null input");
    extractor_result_free(&r);
}

TEST(Extractor, FieldListsAndOutputNames) {
    struct Row {
        std::string fields, json;
    } rows[] = {
        {"{}", "{}"},
        {R"({"a":"$.x" "b":"$.y"})", R"({"a":1})"},  // no comma: only the first
        {R"({"a":"$.x",})", R"({"a":1})"},
        {R"({"a\"b":"$.x"})", R"({"a\\\"b":1})"},
        {"{\"a\x01\tb\":\"$.x\"}", R"({"a\u0001\tb":1})"},
        {"{\"\xc3\xa9t\xc3\xa9\":\"$.y\"}", "{\"\xc3\xa9t\xc3\xa9\":\"two\"}"},
        {R"({"a":"$.x"} trailing words)", R"({"a":1})"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(extract(R"({"type":"jsonpath","fields":)" + row.fields + "}", R"({"x":1,"y":"two"})").json, row.json)
            << row.fields;
    // A key in the document is compared as written, escapes not decoded.
    EXPECT_EQ(extract(one(R"($.properties.esc\\\"key)"), kDoc).json, R"({"v":null})");
}

TEST(Extractor, ValuesThatAreNotJsonBecomeNull) {
    struct Row {
        const char *doc;
        const char *value;
    } rows[] = {
        {R"({"v":1-2})", "null"},            // the number run is not a JSON number
        {R"({"v":01})", "null"},
        {R"({"v":-})", "null"},
        {R"({"v":1e})", "null"},
        {R"({"v":-0.5E+3})", "-0.5E+3"},
        {"{\"v\":\"a\tb\"}", "null"},         // a raw control byte in a string
        {R"({"v":"a\qb"})", "null"},          // an unknown escape
        {R"({"v":"\u12"})", "null"},
        {R"({"v":"\u00e9\n"})", R"("\u00e9\n")"},
        {R"({"v":{"a":1,}})", "null"},        // trailing comma
        {R"({"v":[1,]})", "null"},
        {R"({"v":{"a":[}})", "null"},         // brackets of two kinds
        {R"({"v":{"a" 1}})", "null"},
        {R"({"v":[tru]})", "null"},
        {R"({"v":{"k":{"k":[true,false,null,"s",{"z":-1}]}}})", R"({"k":{"k":[true,false,null,"s",{"z":-1}]}})"},
    };
    for (const auto &row : rows) EXPECT_EQ(extract(one("$.v"), row.doc).json, std::string("{\"v\":") + row.value + "}") << row.doc;

    // Nesting: the output object and its value at most 64 levels together.
    std::string deep = R"({"v":)" + std::string(63, '[') + std::string(63, ']') + "}";
    EXPECT_EQ(extract(one("$.v"), deep).json, deep);
    std::string deeper = R"({"v":)" + std::string(64, '[') + std::string(64, ']') + "}";
    EXPECT_EQ(extract(one("$.v"), deeper).json, R"({"v":null})");

    // A document holding a NUL byte, or malformed, only makes paths find nothing.
    std::string nul("{\"v\":\"a\0b\",\"w\":2}", 18);
    EXPECT_EQ(extract(R"({"type":"jsonpath","fields":{"v":"$.v","w":"$.w"}})", nul).json, R"({"v":null,"w":2})");
    EXPECT_EQ(extract(one("$.v"), R"({"v")").json, R"({"v":null})");
    EXPECT_EQ(extract(one("$"), "").json, R"({"v":null})");
    EXPECT_EQ(extract(one("$"), "{\"a\":1} x").json, R"({"v":null})");
    EXPECT_EQ(extract(one("$"), "\":\"]\",\"x\":1").json, R"({"v":null})");  // a bracket closing early
    EXPECT_EQ(extract(one("$"), " [ ] ").json, R"({"v": [ ] })");
}

}  // namespace
