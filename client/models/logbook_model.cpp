#include "client/models/logbook_model.h"

#include <cstdlib>
#include <new>
#include <string>

#include "common/json.h"
#include "common/text.h"

cs_logbook *logbook_model_create() { return new (std::nothrow) cs_logbook; }

void logbook_model_destroy(cs_logbook *m) { delete m; }

namespace {

std::string member_text(const char *json, const char *key) {
    char *v = json_get_string(json, key);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

}  // namespace

void logbook_model_apply(cs_logbook *m, const char *answer, bool replace) {
    if (!m || !answer) return;
    if (replace) m->qsos.clear();
    json_walk w;
    json_value el;
    if (json_array_open(&w, json_member(answer, "qsos")))
        while (json_array_next(&w, &el) && int(m->qsos.size()) < LOGBOOK_MAX) {
            const std::string one(el.begin, el.len);
            const char *o = one.c_str();
            cs_qso q;
            q.id = json_get_int64(o, "id", 0);
            q.qso_ms = json_get_int64(o, "qso_ms", 0);
            q.created_ms = json_get_int64(o, "created_ms", 0);
            q.updated_ms = json_get_int64(o, "updated_ms", 0);
            q.freq_mhz = json_get_double(o, "freq_mhz", 0);
            text_copy(q.callsign, sizeof q.callsign, member_text(o, "callsign").c_str());
            text_copy(q.grid, sizeof q.grid, member_text(o, "grid").c_str());
            text_copy(q.mode, sizeof q.mode, member_text(o, "mode").c_str());
            text_copy(q.rst_sent, sizeof q.rst_sent, member_text(o, "rst_s").c_str());
            text_copy(q.rst_rcvd, sizeof q.rst_rcvd, member_text(o, "rst_r").c_str());
            text_copy(q.comment, sizeof q.comment, member_text(o, "comment").c_str());
            m->qsos.push_back(q);
        }
    m->unsaved = false;
    m->importing = false;
}
