// Form checks, slugs and normalisation on arbitrary bytes; a passing form's slug obeys the
// name rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/payloads/zvform_pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char name[80], slug[40], msg[200];
    if (zvform_pkg_check(data, size, name, sizeof name, slug, sizeof slug, msg, sizeof msg) &&
        !zvform_pkg_name_ok(slug))
        __builtin_trap();
    std::string text(reinterpret_cast<const char *>(data), size);
    zvform_pkg_slug(text.c_str(), slug, sizeof slug);
    std::vector<uint8_t> copy(data, data + size);
    if (zvform_pkg_normalize(copy.data(), copy.size()) > size) __builtin_trap();
    return 0;
}
