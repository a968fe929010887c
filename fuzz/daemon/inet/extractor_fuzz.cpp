// Fetched documents come from any web server and extractor rules from the operator or a catalog:
// the extractor must stay inside both texts and always give valid JSON or an error. The input is
// the rules, a NUL byte, then the document (the whole input is the rules when
// there is no NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/inet/extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = memchr(data, 0, size);
    size_t spec_len = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
    std::string spec(text, spec_len);
    // The document in its own allocation of its exact size, so a read past it is caught.
    size_t doc_len = nul ? size - spec_len - 1 : 0;
    char *doc = static_cast<char *>(malloc(doc_len ? doc_len : 1));
    if (!doc) return 0;
    if (doc_len) memcpy(doc, text + spec_len + 1, doc_len);
    extractor_result r;
    extractor_apply(&r, spec.c_str(), doc, doc_len);
    if ((r.json == nullptr) == (r.error == nullptr)) abort();
    if (r.json && !extractor_value_valid(r.json, strlen(r.json))) abort();
    extractor_result_free(&r);
    extractor_value_valid(doc, doc_len);
    free(doc);
    return 0;
}
