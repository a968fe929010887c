#include "client/models/compose_model.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/text.h"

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

void compose_model_apply_estimate(cs_composer *m, const char *answer, const char *err) {
    if (!m) return;
    m->estimate_pending = false;
    if (err || !answer) {
        m->estimate_valid = false;
        return;
    }
    model_field f[] = {{"compressed_bytes", {}}, {"max_bulk_bytes", {}}, {"achievable_bytes", {}}, {"fits", {}},
                       {"fits_link", {}},        {"link_known", {}},     {"link_snr_db", {}},      {"achievable_rate", {}},
                       {"airtime_s", {}},        {"mode", {}},           {"reason", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, answer, std::strlen(answer)}, f);
    m->too_large = false;
    m->compressed_bytes = int(model_value_in(f[0].value, 0, INT32_MIN, INT32_MAX));
    m->max_bulk_bytes = int(model_value_in(f[1].value, 0, INT32_MIN, INT32_MAX));
    m->achievable_bytes = int(model_value_in(f[2].value, m->max_bulk_bytes, INT32_MIN, INT32_MAX));
    m->fits = model_value_bool(f[3].value, true);
    m->fits_link = model_value_bool(f[4].value, true);
    m->link_known = model_value_bool(f[5].value, false);
    m->link_snr_db = model_double_float(model_value_double(f[6].value, 0), 0);
    model_value_copy(f[7].value, m->achievable_rate, sizeof m->achievable_rate);
    m->airtime_s = model_double_float(model_value_double(f[8].value, 0), 0);
    if (f[9].value.kind != JSON_KIND_ABSENT) model_value_copy(f[9].value, m->estimate_mode, sizeof m->estimate_mode);
    if (f[10].value.kind != JSON_KIND_ABSENT) model_value_copy(f[10].value, m->estimate_reason, sizeof m->estimate_reason);
    m->estimate_valid = true;
}

namespace {

void on_estimate(client_state *cs, const char *answer, const char *err) { compose_model_apply_estimate(cs->compose, answer, err); }

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_compose_on_estimate", .on_answer = on_estimate},
};

}  // namespace

bool compose_model_register() { return cr_register("compose", k_rows); }
