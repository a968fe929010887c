// Control commands arrive from the network: the one reader (the member and element walks, and
// every reader by key over them) must stay inside the text whatever it holds, and Base64 decoding
// must stay inside its output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/arena.h"
#include "common/base64.h"
#include "common/json.h"

namespace {
void ignore(const char *, void *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();
    // Every member and every element of every array member, each value read every way; a bounded
    // walk over half the text as well.
    for (const char *end : {static_cast<const char *>(nullptr), t + size / 2}) {
        json_walk w;
        json_value k, v;
        json_object_open(&w, t, end);
        while (json_object_next(&w, &k, &v)) {
            if (k.begin < t || k.begin + k.len > t + size || v.begin < t || v.begin + v.len > t + size)
                abort();
            int64_t i;
            double f;
            json_value_int64(v, &i);
            json_value_double(v, &f);
            json_string_text(v);
            json_walk elements;
            json_value e;
            if (json_array_open(&elements, v))
                while (json_array_next(&elements, &e))
                    if (e.begin < v.begin || e.begin + e.len > v.begin + v.len) abort();
        }
    }
    const char *keys[] = {"cmd", "id", "args", "list", ""};
    arena *a = arena_create(1024);
    for (const char *k : keys) {
        free(json_get_string(t, k));
        free(json_get_string_in(t, t + size / 2, k));
        json_get_object_arena(a, t, k);
        json_get_string_arena(a, t, k);
        json_get_int(t, k, 0);
        json_get_int64(t, k, 0);
        json_get_double(t, k, 0);
        json_get_bool(t, k, 0);
        json_get_bool_key_strict(t, k, 0);
        char buf[32];
        json_get_string_key_strict(t, k, buf, sizeof buf);
        json_field_kind(t, k);
        json_foreach_array_string(t, k, ignore, nullptr);
        json_foreach_array_object(t, k, ignore, nullptr);
    }
    free(json_escape_string(t));
    json_builder b;
    json_builder_create_arena(&b, a, 8);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "v", t);
    json_builder_object_end(&b);
    char *built = json_builder_finish(&b);
    if (built) {
        char *back = json_get_string(built, "v");
        // Escaping and reading back keep the text up to its first NUL byte.
        if (back && text.compare(0, text.find('\0'), back) != 0) abort();
        free(back);
    }
    unsigned char out[64];
    base64_decode(t, size, out, sizeof out);
    char enc[256];
    base64_encode(data, size < 150 ? size : 150, enc, sizeof enc);
    arena_destroy(a);
    return 0;
}
