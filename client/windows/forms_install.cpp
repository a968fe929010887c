/*
 * Turns a mail attachment into a page in the forms viewer or a file in My forms. Each ask goes out
 * through act_get_mail_attachment, and its callback gets the answer later. For an install, the
 * callback checks the bytes and then either writes them or parks them in s_pending for the replace
 * question. There is one such slot, so a later form that reaches it displaces a question not yet
 * answered.
 */
#include "client/windows/forms_install.h"
#include "client/windows/forms_window.h"
#include "client/windows/mail_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/actions/act_compose.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/forms/forms_mine.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// The senders of the forms asked for, matched to the answers by mail and attachment.
struct asked_form {
    int64_t mail_id = 0;
    // An unused slot holds mail 0 and index -1, the values an answer without those fields is read
    // as, so such an answer gets an empty sender.
    int idx = -1;
    char sender[16] = {};
};
constexpr int ASKED_MAX = 8;
// Used as a ring: after slot 7 comes slot 0, so a ninth ask overwrites the oldest one's sender.
asked_form s_asked[ASKED_MAX];
int s_asked_next = 0;

// A form waiting for the operator's answer to the replace question.
struct pending_install {
    // True only while the question is up; a direct install fills the rest of the record and leaves
    // this false.
    bool open = false;
    std::string data;
    forms_mine_install_info info{};
    char sender[16] = {};
};
pending_install s_pending;

// The result points into the slot, so it has to be copied before a later ask reuses that slot.
const char *sender_of(int64_t mail_id, int idx) {
    for (asked_form &a : s_asked)
        if (a.mail_id == mail_id && a.idx == idx) return a.sender;
    return "";
}

// Takes the target path from s_pending, so it must run before that record is cleared.
void installed_origin(const char *sender) {
    forms_mine_origin_set(forms_mine_dir(), s_pending.info.target, sender);
}

}  // namespace

bool forms_install_from_mail(client_state *cs, int64_t mail_id, int idx, const char *sender) {
    // The slot is filled before the ask so the callback can find the sender; a failed ask still
    // uses it up.
    asked_form &a = s_asked[s_asked_next];
    s_asked_next = (s_asked_next + 1) % ASKED_MAX;
    a.mail_id = mail_id;
    a.idx = idx;
    text_copy(a.sender, sizeof a.sender, sender ? sender : "");
    return act_get_mail_attachment(cs, mail_id, idx, forms_install_on_fetched) == 0;
}

namespace {

void form_view_fetched(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    std::string data;
    if ((err && err[0]) || !answer || !act_attachment_bytes(answer, &data)) {
        cs_toast(cs, TOAST_ERROR, "messages", "Could not fetch the form's data from the mail.");
        return;
    }
    forms_win_show_received(cs, data.data(), data.size());
}

}  // namespace

bool forms_show_from_mail(client_state *cs, int64_t mail_id, int idx) {
    return act_get_mail_attachment(cs, mail_id, idx, form_view_fetched) == 0;
}

void forms_install_on_fetched(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if ((err && err[0]) || !answer) {
        cs_toast(cs, TOAST_ERROR, "messages", "Could not fetch the form from the mail.");
        return;
    }
    // Only the field's presence matters here: it separates a damaged answer from one whose data
    // decodes to nothing, which is reported below as empty.
    char *b64 = json_get_string(answer, "data_b64");
    const bool present = b64 != nullptr;
    std::free(b64);
    if (!present) {
        cs_toast(cs, TOAST_ERROR, "messages", "The attachment is damaged.");
        return;
    }
    std::string data;
    if (!act_attachment_bytes(answer, &data)) {
        cs_toast(cs, TOAST_ERROR, "messages", "The attachment is empty.");
        return;
    }
    const int64_t mail_id = json_get_int64(answer, "mail_id", 0);
    const char *sender = sender_of(mail_id, json_get_int(answer, "idx", -1));

    forms_mine_install_info info{};
    char message[300];
    if (!forms_mine_install_check(forms_mine_dir(), data.data(), data.size(), &info, message,
                                  sizeof message)) {
        cs_toast(cs, TOAST_ERROR, "messages", message[0] ? message : "Could not write the form file.");
        return;
    }
    char text[200];
    // An identical form ends here, before s_pending is touched, so a question already open for
    // another form survives.
    if (info.exists && info.same) {
        std::snprintf(text, sizeof text, "\"%.60s\" version %d is already in My forms.", info.name,
                      info.version);
        cs_toast(cs, TOAST_SUCCESS, "forms", text);
        return;
    }
    // Filled on both paths, because the direct write and installed_origin read from it too.
    s_pending = pending_install{};
    s_pending.data = std::move(data);
    s_pending.info = info;
    text_copy(s_pending.sender, sizeof s_pending.sender, sender);
    if (info.exists) {
        // Nothing is written yet; the bytes wait here until forms_install_answer runs.
        s_pending.open = true;  // asked first
        return;
    }
    if (!forms_mine_install_write(s_pending.data.data(), s_pending.data.size(), &info)) {
        cs_toast(cs, TOAST_ERROR, "forms", "Could not write the form file.");
        s_pending = pending_install{};
        return;
    }
    // The origin is recorded only after a successful write, so a failed one leaves no sender
    // behind.
    installed_origin(s_pending.sender);
    std::snprintf(text, sizeof text,
                  "Installed \"%.60s\" version %d. It is under My forms in Standard Forms.", info.name,
                  info.version);
    cs_toast(cs, TOAST_SUCCESS, "forms", text);
    s_pending = pending_install{};
}

bool forms_install_question(char *text, size_t size) {
    if (!s_pending.open) return false;
    const forms_mine_install_info &i = s_pending.info;
    std::snprintf(
        text, size,
        "My forms already has \"%.60s\", version %d (%s).\n\nThe form in this mail is version %d (%s). "
        "Installing replaces your file.",
        i.name, i.existing_version, i.existing_hash, i.version, i.hash);
    return true;
}

// Does nothing without an open question, so a second answer has no effect.
void forms_install_answer(client_state *cs, bool replace) {
    if (!s_pending.open) return;
    if (replace) {
        char text[160];
        if (forms_mine_install_write(s_pending.data.data(), s_pending.data.size(), &s_pending.info)) {
            installed_origin(s_pending.sender);
            std::snprintf(text, sizeof text, "Replaced \"%.60s\" with version %d.", s_pending.info.name,
                          s_pending.info.version);
            cs_toast(cs, TOAST_SUCCESS, "forms", text);
        } else {
            cs_toast(cs, TOAST_ERROR, "forms", "Could not write the form file.");
        }
    }
    // Dropped after either answer and also after a failed write; another try has to fetch the
    // attachment again.
    s_pending = pending_install{};
}
