#include "daemon/release/tel_state.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/release/tel_json.h"

tel_state_box *tel_state_box_create(void) {
    auto *box = new (std::nothrow) tel_state_box{};
    if (!box) return nullptr;
    box->lock = platform_mutex_create();
    if (!box->lock) {
        delete box;
        return nullptr;
    }
    return box;
}

void tel_state_box_destroy(tel_state_box *box) {
    if (!box) return;
    platform_mutex_destroy(box->lock);
    delete box;
}

bool telemetry_state_same(const tel_state *a, const tel_state *b) {
    tel_state x = *a, y = *b;
    x.sample_ms = y.sample_ms = 0;
    return memcmp(&x, &y, sizeof x) == 0;
}

bool tel_state_box_publish(tel_state_box *box, const tel_state *sample, int64_t now_ms, int64_t max_age_ms) {
    if (!box || !sample) return false;
    platform_lock hold(box->lock);
    if (box->valid && telemetry_state_same(&box->sample, sample) && now_ms - box->sample.sample_ms < max_age_ms)
        return false;
    box->sample = *sample;
    box->sample.sample_ms = now_ms;
    box->valid = true;
    return true;
}

bool tel_state_box_copy(tel_state_box *box, tel_state *out) {
    if (!box || !out) return false;
    platform_lock hold(box->lock);
    if (!box->valid) return false;
    *out = box->sample;
    return true;
}

namespace {

const char *relay_word(uint8_t p) {
    static const char *const words[] = {"listen_only", "relay_off", "announce_only", "allow_bulk"};
    return p < 4 ? words[p] : "unknown";
}

// A fixed text field up to its terminator or its size.
void kv_field(json_builder *b, const char *key, const char *field, size_t size) {
    tel_key(b, key);
    tel_json_bytes(b, field, strnlen(field, size));
    json_builder_append(b, ",");
}

}  // namespace

void telemetry_state_render(json_builder *b, const tel_state *s, bool have, int64_t now_ms) {
    tel_key(b, "state");
    json_builder_append(b, "{");
    if (!have || !s) {
        tel_kv_bool(b, "known", false);
        tel_close(b, '}');
        return;
    }
    tel_kv_i64(b, "age_ms", s->sample_ms < now_ms ? now_ms - s->sample_ms : 0);
    tel_key(b, "tx");
    json_builder_append(b, "{");
    tel_kv_bool(b, "inhibited", s->inhibited != 0);
    if (s->inhibited)
        tel_kv_str(b, "why", s->inhibit_cause == 1 ? "launch" : s->inhibit_cause == 2 ? "operator" : "unknown");
    tel_close(b, '}');
    tel_key(b, "relay");
    json_builder_append(b, "{");
    tel_kv_str(b, "configured", relay_word(s->relay_configured));
    tel_kv_str(b, "effective", relay_word(s->relay_effective));
    tel_close(b, '}');
    tel_key(b, "audio");
    json_builder_append(b, "{");
    kv_field(b, "in", s->audio_in, sizeof s->audio_in);
    kv_field(b, "out", s->audio_out, sizeof s->audio_out);
    kv_field(b, "backend", s->audio_backend, sizeof s->audio_backend);
    tel_kv_bool(b, "open", s->audio_open != 0);
    tel_kv_i64(b, "reopens", s->audio_reopens);
    tel_close(b, '}');
    tel_key(b, "rig");
    json_builder_append(b, "{");
    kv_field(b, "ptt", s->keying, sizeof s->keying);
    tel_kv_bool(b, "device_lost", s->rig_device_lost != 0);
    tel_close(b, '}');
    kv_field(b, "callsign", s->callsign, sizeof s->callsign);
    tel_key(b, "net");
    json_builder_append(b, "{");
    kv_field(b, "name", s->net_name, sizeof s->net_name);
    kv_field(b, "role", s->net_role, sizeof s->net_role);
    kv_field(b, "control", s->net_control, sizeof s->net_control);
    tel_close(b, '}');
    tel_key(b, "outbox");
    json_builder_append(b, "[");
    for (int32_t n : s->outbox) {
        char t[16];
        snprintf(t, sizeof t, "%d,", n);
        json_builder_append(b, t);
    }
    tel_close(b, ']');
    tel_close(b, '}');
}
