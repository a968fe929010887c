/*
 * Fills one constant table of callbacks and passes its address to the Mail window, and hands
 * messages_open_mail to the desktop icons. Most entries point straight at program actions. The
 * reply and forward entries first turn the open mail in cs->mail->open into a compose_mail, then
 * start the composer with it.
 */
#include "client/mail_lend.h"

#include <string>

#include "client/actions/act_compose.h"
#include "client/actions/act_mailserver.h"
#include "client/actions/act_position.h"
#include "client/compose_pane.h"
#include "client/core/act_operate.h"
#include "client/core/client_state.h"
#include "client/desktop/vdicons.h"
#include "client/models/mail_model.h"
#include "client/models/mailserver_model.h"
#include "client/windows/mail_window.h"

namespace {

// Stops at n or CS_MAIL_NAMES, whichever is smaller, so a count above the array's size can't read
// past it. Two names "A" and "B" give "A, B"; a count of zero gives an empty string.
std::string joined(const char (*list)[16], int n) {
    std::string s;
    for (int i = 0; i < n && i < CS_MAIL_NAMES; i++) {
        if (i) s += ", ";
        s += list[i];
    }
    return s;
}

void reply_open(client_state *cs, bool reply_all) {
    compose_mail m;
    client_mail_from_open(cs->mail->open, &m);
    act_compose_reply(cs, m, reply_all);
}

void forward_open(client_state *cs) {
    compose_mail m;
    client_mail_from_open(cs->mail->open, &m);
    act_compose_forward(cs, m);
}

// Through the mail server when this station is registered there and its address is set, else a
// check over the air that any gateway in earshot answers.
void get_mail_now(client_state *cs) {
    if (cs->mailserver->registered && cs->mailserver->url[0])
        act_mailserver_check(cs);
    else
        act_mail_check_ota(cs);
}

void mailserver_status(client_state *cs) { act_mailserver_status(cs); }
void import_overlay(client_state *cs, int64_t mail_id, int idx) { act_import_mail_overlay(cs, mail_id, idx); }

// Designated initialisers must keep the member order of mail_window_acts.
const mail_window_acts k_mail_acts = {
    .compose_new = compose_start_new,
    .compose_to = act_compose_to,
    .compose_reply_open = reply_open,
    .compose_forward_open = forward_open,
    .compose_copy_of = act_compose_copy_of,
    .edit_draft = act_edit_draft,
    .chat_row_as_mail = act_chat_row_as_mail,
    .compose_close = compose_close,
    .compose_unsaved = compose_unsaved,
    .compose_draw = compose_pane_draw,
    .get_mail_now = get_mail_now,
    .mailserver_status = mailserver_status,
    .import_overlay = import_overlay,
    .save_attachment = act_save_attachment,
    .get_mail = act_get_mail,
    .mark_read = act_mark_read,
    .move_mail = act_move_mail,
    .delete_mail = act_delete_mail,
    .view_outbox_item = act_view_outbox_item,
    .delete_outbox = act_delete_outbox,
    .cancel_transmission = act_cancel_transmission_id,
    .promote_draft = act_promote_draft,
};

}  // namespace

// Writes only the fields below and leaves anything else in *m as it was, which is why both callers
// here pass a freshly made compose_mail. The name arrays become comma-separated lines.
void client_mail_from_open(const cs_mail_open &o, compose_mail *m) {
    m->id = o.id;
    m->sender = o.from;
    m->sender_addr = o.from_display;
    m->subject = o.subject;
    m->to = joined(o.to, o.to_count);
    m->cc = joined(o.cc, o.cc_count);
    m->text = o.body;
    m->crc16 = o.crc16;
    m->attachment_count = o.attachment_count;
}

void client_mail_window_lend() {
    mail_window_lend(&k_mail_acts);
    vdi_lend_open_mail(messages_open_mail);
}
