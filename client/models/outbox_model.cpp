#include "client/models/outbox_model.h"

#include <strings.h>

#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

cs_outbox *outbox_model_create() { return new (std::nothrow) cs_outbox; }

void outbox_model_destroy(cs_outbox *m) { delete m; }

void outbox_model_open_view(cs_outbox *m, int64_t id) {
    if (!m) return;
    m->view = cs_outbox_view{};
    m->view.id = id;
}

void outbox_model_apply_view(cs_outbox *m, const char *answer, const char *err, size_t body_max) {
    if (!m) return;
    cs_outbox_view &v = m->view;
    if (err || !answer) {
        text_copy(v.error, sizeof v.error, err ? err : "no answer from the station");
        v.loaded = true;
        return;
    }
    if (json_get_int64(answer, "id", 0) != v.id) return;
    if (strcasecmp(model_text(answer, "kind_name").c_str(), "mail") == 0) {
        text_copy(v.dst, sizeof v.dst, model_text(answer, "dst").c_str());
        text_copy(v.to, sizeof v.to, model_text(answer, "to").c_str());
        text_copy(v.cc, sizeof v.cc, model_text(answer, "cc").c_str());
        text_copy(v.subject, sizeof v.subject, model_text(answer, "subject").c_str());
        v.text = model_text(answer, "mail_body").substr(0, body_max);
        v.attachment_count = json_get_int(answer, "attachment_count", 0);
    } else {
        const std::string b64 = model_text(answer, "body_b64");
        std::string bytes(b64.size(), '\0');
        const int64_t n = b64.empty() ? 0 : base64_decode(b64.data(), b64.size(), bytes.data(), bytes.size());
        bytes.resize(n > 0 ? size_t(n) : 0);
        v.text = bytes;
        v.attachment_count = 0;
    }
    v.loaded = true;
}

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    cs_outbox *m = cs->outbox;
    if (!m || err || !answer) return;
    m->count = answer_count(answer, "outbox");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_outbox_on_get_outbox_resp", .on_answer = on_list},
};

}  // namespace

bool outbox_model_register() { return cr_register("outbox", k_rows); }
