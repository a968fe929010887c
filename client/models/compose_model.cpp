#include "client/models/compose_model.h"

#include <new>

cs_composer *compose_model_create() { return new (std::nothrow) cs_composer; }

void compose_model_destroy(cs_composer *m) { delete m; }

void compose_model_clear(cs_composer *m) {
    if (m) *m = cs_composer{};
}

uint64_t compose_model_digest(const cs_composer *m) {
    const uint64_t prime = 0x100000001b3ULL;
    uint64_t h = 0x14650fb0739d0383ULL;
    if (!m) return 0;
    const cs_composer &c = *m;
    for (const char *field : {c.to, c.cc, c.subject}) {
        for (const char *p = field; *p; p++) h = (h ^ uint8_t(*p)) * prime;
        h = (h ^ 0x1f) * prime;
    }
    const size_t n = c.body.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t block = 0;
        for (int k = 7; k >= 0; k--) block = (block << 8) | uint8_t(c.body[i + size_t(k)]);
        h = (h ^ block) * prime;
        h ^= h >> 29;
    }
    for (; i < n; i++) h = (h ^ uint8_t(c.body[i])) * prime;
    h = (h ^ 0x1f) * prime;
    for (size_t a = 0; a < c.attachments.size() && a < COMPOSE_ATTACH_MAX; a++) {
        for (char ch : c.attachments[a]) h = (h ^ uint8_t(ch)) * prime;
        h = (h ^ 0x1e) * prime;
    }
    return h;
}
