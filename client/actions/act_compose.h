// The mail composer's actions: the mail object the daemon takes, drafts, sending, replies,
// forwards, shared text as mail, the compose claims, and the operations on the outbox and mail
// list. The composer record is the client state's (cs_composer); attachments from mails are
// staged in the client data folder under names that cannot leave their folder. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/models/compose_model.h"

struct client_state;

// The mail object as JSON text ("" when it could not be built). A draft with nobody in To names
// nobody (a mail sent so goes to everyone, after the pane's question).
std::string compose_build_mail_json(client_state *cs, bool draft = false);
// Changes whenever To, Cc, subject, body or the attachment list changes.
uint64_t cs_compose_digest(const client_state *cs);
bool cs_compose_has_content(const client_state *cs);

// The composer pane's presses, without its drawing (client/windows/compose_pane.h). "New": unsaved
// text is saved as a draft first (cleared once the station confirms; a toast while not connected)
// and true is returned, as the pane keeps showing it; else an empty mail starts (false).
bool act_compose_start_new(client_state *cs);
// The Mail window closes: unsaved text is saved as a draft, or kept with a toast while not
// connected.
void act_compose_close(client_state *cs);
// Send: an armed area broadcast goes; a mail too large or over the link's burst is refused with a
// toast; a mail to nobody returns true without sending (the pane asks before it goes to
// everyone); else it goes (act_compose_send_now). The send, and a sent mail counting as saved.
bool act_compose_send_pressed(client_state *cs);
void act_compose_send_now(client_state *cs);
// Save Draft: the draft goes and what is shown counts as saved.
void act_compose_save_draft(client_state *cs);
// The composer's "From map...": whether objects can be attached (else a toast says why), and
// the own objects of a group (null: all) attached as one file.
bool act_compose_from_map_ready(client_state *cs);
void act_compose_from_map(client_state *cs, const char *group = nullptr);
// The size estimate asked once the lengths rested 0.8 s (now on the client's clock), while
// connected.
void act_compose_estimate_tick(client_state *cs, int64_t now_ms);
// Reply (all) and forward of the mail open in the client state.
void act_compose_reply_open(client_state *cs, bool reply_all);
void act_compose_forward_open(client_state *cs);
// A mail an applet starts: the composer addressed to the callsign, its subject and, when not
// empty, its text.
void act_compose_mail(client_state *cs, const char *to, const char *subject, const char *body);

void act_save_draft(client_state *cs);
bool act_save_draft_and_clear(client_state *cs);
// 1 when queued; 0 when refused here (too long, not built, too large).
int act_send_mail(client_state *cs);
void act_estimate_mail(client_state *cs);

void act_compose_new(client_state *cs);
void act_compose_to(client_state *cs, const char *callsign);
void act_compose_discard(client_state *cs);
void act_compose_release_claim(client_state *cs);
int act_claim_compose(client_state *cs, int64_t mail_id, bool active);
// 1 when it all fitted; 0 (with a toast naming `what`) when the end was cut.
int act_compose_set_body(client_state *cs, const char *prefix, const char *text, const char *what);

// A received mail as the reply and forward actions read it.
struct compose_mail {
    int64_t id = 0;
    std::string sender, sender_addr, subject, to, cc, text;
    int crc16 = 0;
    int attachment_count = 0;
};
void act_compose_reply(client_state *cs, const compose_mail &m, bool reply_all);
void act_compose_forward(client_state *cs, const compose_mail &m);

// Writes a file for the composer in <client data>/<folder>-<id>/ and lists it; false when it
// could not (16 already listed, or the write failed).
bool compose_stage_attachment(client_state *cs, const char *folder, int64_t id, const char *name, const void *bytes,
                              size_t len);
// A file name from a mail: its first keep bytes, "/", "\\" and control characters as "_", a
// leading "." as "_", and an empty name, "." or ".." as "_".
std::string compose_safe_name(const char *name, size_t keep);
// Writes a received attachment into the client data's "attachments" folder (made 0700) under its
// safe name, never replacing a file ("name (2).ext" and on) nor following a link; the path, or ""
// (nothing left behind, the cause logged) when it could not.
std::string act_save_attachment_file(const char *name, const void *bytes, size_t len);
// The same, with the outcome toasted: "Saved <path>" or "Could not write attachment".
void act_save_attachment(client_state *cs, const char *name, const void *bytes, size_t len);
// Asks the station for attachment idx of a mail (get_mail_attachment), the answer to cb (user: the
// client state); 0 when asked.
int act_get_mail_attachment(client_state *cs, int64_t mail_id, int idx,
                            void (*cb)(const char *, const char *, void *));
// The Base64 value of an attachment answer's "data_b64" decoded; false when absent, empty or
// undecodable.
bool act_attachment_bytes(const char *answer, std::string *out);

// A new mail with the text as its body, or, when the text is longer than a mail body holds
// (COMPOSE_SHARE_ATTACH_FROM bytes or more), as a text file attached to it.
void act_compose_share_text(client_state *cs, const std::string &text, const char *file_name);
inline constexpr size_t COMPOSE_SHARE_ATTACH_FROM = COMPOSE_BODY_MAX + 1;  // 1 MiB
// Makes the share hook put text in a mail of this client state; the program hands the hook to the
// toolkit's Share item.
void act_install_share_hook(client_state *cs);
// The share-by-mail hook: the text as a mail being written, in the state installed last.
void act_share_hook(const char *text);

// An outbox item into the composer: a draft to edit (it replaces the draft when saved), or a copy
// that is a new mail.
void act_edit_draft(client_state *cs, int64_t outbox_id);
void act_compose_copy_of(client_state *cs, int64_t outbox_id);
// A chat line (an outbox row, or an addressee and text) as a mail to its addressee.
void act_chat_row_as_mail(client_state *cs, int64_t outbox_id);
void act_compose_chat_as_mail(client_state *cs, const char *addressee, const char *text);

int act_get_outbox(client_state *cs);
int act_get_outbox_item(client_state *cs, int64_t id);
// Fills the client state's outbox viewer with one item (read-only).
int act_view_outbox_item(client_state *cs, int64_t id);
// New destination (none: keep it) and body for a waiting item; the body always goes when no
// destination is given.
int act_edit_outbox(client_state *cs, int64_t id, const char *destination, const char *body);
// The composer's destination and body as raw data; an area broadcast of the body to the armed
// target (disarmed once queued). -1 when nothing was sent.
int act_send(client_state *cs);
int act_send_geo_broadcast(client_state *cs);
int act_promote_draft(client_state *cs, int64_t id);
// The Drafts list's Send: the draft goes as saved; a mail draft that names nobody opens in the
// composer instead, asking for its addressee (true then).
bool act_send_draft(client_state *cs, int64_t id);
int act_demote_to_draft(client_state *cs, int64_t id);
int act_delete_outbox(client_state *cs, int64_t id);
int act_cancel_transmission_id(client_state *cs, int64_t id);
int act_get_compose_claims(client_state *cs);
int act_list_mail(client_state *cs);
int act_get_mail(client_state *cs, int64_t id);
int act_mark_read(client_state *cs, int64_t id, bool read);
int act_delete_mail(client_state *cs, int64_t id);
int act_move_mail(client_state *cs, int64_t id, const char *folder);
int act_prune_mail(client_state *cs, int days);
