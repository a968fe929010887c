// The source extractor: turns a fetched JSON document into a small flat JSON object as the
// source's extractor rules say ({"type":"jsonpath","fields":{"name":"$.a.b[1]",...}}).
// Each path is followed over the raw text (no tree, no copy of the document); a value found is
// copied as it stands when it is valid JSON, and null otherwise, so the output is always valid
// JSON whatever the document holds. Pure functions, any thread; the result owns its texts.
#pragma once

#include <cstddef>

// Exactly one of the two is set after extractor_apply; both heap texts.
struct extractor_result {
    char *json;   // the output object
    char *error;  // why the rules could not be applied
};

// Paths longer than this are refused.
constexpr size_t EXTRACTOR_MAX_PATH = 255;

// Fills result (cleared first) from the rules text and the document bytes (which may
// hold any byte, NUL included); returns result.
extractor_result *extractor_apply(extractor_result *result, const char *spec, const char *doc, size_t doc_len);
// Frees both texts and clears them; null ignored.
void extractor_result_free(extractor_result *result);

// True when the len bytes at text are one JSON value (blanks around it allowed), read by the
// project's JSON reader with strict scalars: strings without raw control bytes and with known
// escapes, numbers by the JSON grammar, no trailing commas, nesting at most 64 deep (an
// extracted value at most 63, as it stands inside the output object).
bool extractor_value_valid(const char *text, size_t len);
