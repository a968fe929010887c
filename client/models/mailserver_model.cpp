#include "client/models/mailserver_model.h"

#include <new>
#include <string>

#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_mailserver *mailserver_model_create() { return new (std::nothrow) cs_mailserver; }

void mailserver_model_destroy(cs_mailserver *m) { delete m; }

void mailserver_model_set_status(cs_mailserver *m, const char *text) {
    if (m) text_copy(m->status, sizeof m->status, text ? text : "");
}

void mailserver_model_apply_status(cs_mailserver *mp, const char *answer) {
    if (!mp || !answer) return;
    cs_mailserver &m = *mp;
    if (json_member(answer, "url").kind != JSON_KIND_ABSENT) text_copy(m.url, sizeof m.url, model_text(answer, "url").c_str());
    struct flag_row {
        const char *key;
        bool cs_mailserver::*field;
    };
    static const flag_row k_flags[] = {
        {.key = "deposit_overheard", .field = &cs_mailserver::deposit_overheard},
        {.key = "serve_heard", .field = &cs_mailserver::serve_heard},
        {.key = "online", .field = &cs_mailserver::online},
        {.key = "relay_check", .field = &cs_mailserver::relay_check},
        {.key = "registered", .field = &cs_mailserver::registered},
        {.key = "advertising", .field = &cs_mailserver::advertising},
        {.key = "has_identity", .field = &cs_mailserver::has_identity},
        {.key = "register_waiting", .field = &cs_mailserver::register_waiting},
    };
    for (const flag_row &f : k_flags) m.*f.field = json_get_bool(answer, f.key, 0) == 1;
    text_copy(m.key_mailbox, sizeof m.key_mailbox, model_text(answer, "key_mailbox").c_str());
    m.key_id = json_get_int64(answer, "key_id", 0);
    const std::string fp = model_text(answer, "identity_fp");
    if (!fp.empty()) text_copy(m.identity_fp, sizeof m.identity_fp, fp.c_str());
    m.waiting_since_ms = json_get_int64(answer, "register_waiting_since_ms", 0);
    m.status_loaded = true;
}

void mailserver_model_apply_station_code(cs_mailserver *mp, const char *answer, int64_t now_s) {
    if (!mp || !answer) return;
    cs_mailserver &m = *mp;
    const std::string code = model_text(answer, "code"), mailbox = model_text(answer, "mailbox");
    if (!code.empty()) {
        text_copy(m.station_code, sizeof m.station_code, code.c_str());
        m.station_code_expiry_s = now_s + json_get_int64(answer, "valid_s", 0);
    } else {
        m.station_code[0] = '\0';
        m.station_code_expiry_s = 0;
    }
    if (!mailbox.empty()) text_copy(m.station_code_mailbox, sizeof m.station_code_mailbox, mailbox.c_str());
}

void mailserver_model_apply_otp(cs_mailserver *mp, const char *answer, int64_t now_s) {
    if (!mp || !answer) return;
    cs_mailserver &m = *mp;
    const std::string code = model_text(answer, "code");
    text_copy(m.otp, sizeof m.otp, code.c_str());
    text_copy(m.otp_mailbox, sizeof m.otp_mailbox, model_text(answer, "mailbox").c_str());
    text_copy(m.otp_portal_url, sizeof m.otp_portal_url, model_text(answer, "portal_url").c_str());
    m.otp_expiry_s = code.empty() ? 0 : now_s + json_get_int64(answer, "valid_s", 0);
}
