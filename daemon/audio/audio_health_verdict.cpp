// Shortening operator texts to the hint field.
#include "daemon/audio/audio_health_verdict.h"

#include <cstdio>
#include <cstring>

#include <string>

#include "common/json.h"
#include "daemon/audio/report_json.h"

namespace {
constexpr size_t kHintMax = 359;
}

void audio_hint_shorten(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    if (!text) text = "";
    size_t len = std::strlen(text);
    if (len > kHintMax) {
        size_t cut = kHintMax;
        if (text[kHintMax - 1] != '.') {
            for (size_t n = kHintMax - 1; n > 0; n--) {
                if (text[n - 1] == '.' && text[n] == ' ') {
                    cut = n;
                    break;
                }
            }
        }
        len = cut;
    }
    std::snprintf(out, size, "%.*s", static_cast<int>(len), text);
}

// True when the evidence text is one whole JSON object (members well formed, nothing after it).
bool evidence_is_object(const char *text) {
    if (!text || text[0] != '{') return false;
    const std::string wrapped = std::string("{\"e\":") + text + "}";
    const json_value v = json_member(wrapped.c_str(), "e");
    if (v.kind != JSON_KIND_OBJECT || v.len != std::strlen(text)) return false;
    json_walk w;
    if (!json_object_open(&w, v.begin, v.begin + v.len)) return false;
    while (json_object_next(&w, nullptr, nullptr)) {
    }
    return !w.failed;
}

void audio_verdict_render(const audio_health_verdict &v, json_builder *b) {
    const char *severity = v.severity == AUDIO_VERDICT_WARNING ? "warning" : v.severity == AUDIO_VERDICT_INFO ? "info" : "notice";
    rj_open(b, nullptr, '{');
    rj_str(b, "id", v.key);
    rj_str(b, "severity", severity);
    rj_int(b, "since_wall_ms", v.since);
    rj_int(b, "held", v.held);
    rj_int(b, "of", v.of);
    rj_key(b, "evidence");
    rj_printf(b, "%s,", evidence_is_object(v.evidence) ? v.evidence : "{}");
    rj_str(b, "hint", v.hint);
    rj_close(b, '}');
}
