#include "client/models/release_model.h"

#include <new>
#include <string>

#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_release *release_model_create() { return new (std::nothrow) cs_release; }

void release_model_destroy(cs_release *m) { delete m; }

void release_model_apply_status(cs_release *r, const char *answer) {
    if (!r || !answer) return;
    r->status_held = true;
    r->update_available = json_get_bool(answer, "update_available", 0) == 1;
    text_copy(r->newest_version, sizeof r->newest_version, model_text(answer, "newest_version").c_str());
    text_copy(r->update_phase, sizeof r->update_phase, model_text(answer, "update_phase").c_str());
}

void release_model_apply_telemetry(cs_release *r, const char *answer) {
    if (!r || !answer) return;
    const std::string state = model_text(answer, "telemetry_state");
    r->telemetry_known = !state.empty();
    text_copy(r->telemetry_state, sizeof r->telemetry_state, state.c_str());
}

void release_model_apply_preview(cs_release *r, const char *answer, const char *err) {
    if (!r) return;
    r->request_in_flight = false;
    if (!err && answer) {
        r->preview_bytes = json_get_int64(answer, "bytes", -1);
        r->preview_cat_bytes = json_get_int64(answer, "cat_bytes", -1);
        r->preview_attach_bytes = json_get_int64(answer, "attach_bytes", -1);
    } else {
        r->preview_bytes = r->preview_cat_bytes = r->preview_attach_bytes = -1;
        text_copy(r->error, sizeof r->error, err ? err : "no answer from the daemon");
    }
}

void release_model_apply_saved(cs_release *r, const char *answer, const char *err) {
    if (!r) return;
    r->request_in_flight = false;
    r->sending = false;
    if (err || !answer) text_copy(r->error, sizeof r->error, err ? err : "no answer from the daemon");
}

uint32_t release_model_reasons_digest(const cs_release *r) {
    uint32_t h = 0x811c9dc5u;
    for (int i = 0; r && i < r->blocking_reason_count && i < 8; i++) {
        for (const char *p = r->blocking_reasons[i]; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
        h = (h ^ 0xffu) * 16777619u;
    }
    return h;
}

void release_model_open_report(cs_release *r, bool preset_cat_profile, bool preset_mail) {
    if (!r) return;
    if (!r->defaults_set) {
        r->defaults_set = true;
        r->attach_journal = r->attach_audio = r->attach_self_test = r->attach_daemon_log = r->attach_device_info = true;
        r->attach_cat_profile = false;
        r->report_seq = -1;
        r->report_state[0] = '\0';
    }
    if (preset_cat_profile) r->attach_cat_profile = true;
    if (preset_mail) r->send_by_mail = true;
    r->preview_wanted = true;
}
