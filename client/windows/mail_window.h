// The Mail window ("messages"): the folder tree with its counts, the threaded Inbox and the
// Carried list over the reader, the Waiting to send, Sent and Drafts views with the outbox viewer,
// the Emergencies pointer, the taskbar status line and the navigation entry points. One window
// per program: its state is this file's and survives closing. Its presses are the compose, mail
// server and position actions (client/actions); the composer draws in its pane (compose_pane.h).
// UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vcomponent;
struct vd_window;
struct mail_view_prefs;

// The window's state, one for the program.
struct mail_window_state {
    int folder = 0;               // folder code (MAIL_F_*)
    char mail_folder[24] = "inbox";
    bool composing = false;
    char mailbox_member[17] = {};
    int64_t open_mail_id = 0;     // a mail the Inbox selects once
    bool claim_warn_open = false;
    char claim_warn_op[32] = {};
    bool claim_warn_all = false;
    int64_t del_ask_id = 0;
    char del_ask_from[16] = {};
    char del_ask_subj[128] = {};
    bool del_ask_carried = false;
    int64_t carried_sel_id = 0;
    bool sent_all = false;
    int64_t wait_sel_id = 0, sent_sel_id = 0, draft_sel_id = 0, view_id = 0;
    bool emergencies_chosen = false;
    int64_t att_prev_mail = 0;
};
mail_window_state *mail_window();
// Back to the state at start (tests).
void mail_window_reset();
// The view preferences ("mail_view.txt"), loaded on first use; saved at once by every change.
mail_view_prefs *mail_window_prefs();
void mail_window_prefs_save();

// The component's callbacks.
void mail_window_draw(vd_window *w, client_state *cs, Rectangle content);
void mail_window_on_close(vd_window *w, client_state *cs);
void mail_status_line(vd_window *w, client_state *cs, char *buf, int size);
// The phone layout: five tabs (Inbox with its Carried sub-tab, Sent, Drafts, Mailbox, Emergency),
// row lists and the reader over the whole window. Back closes the composer, then the reader,
// then the outbox viewer; false when there was nothing of the window's to close.
void mail_window_draw_phone(vd_window *w, client_state *cs, Rectangle content);
bool mail_window_phone_back(vd_window *w, client_state *cs);
// The phone's reader fills the window.
bool mail_phone_reading();

// A question of the window (delete, already being answered) is open: the views take no clicks.
bool mail_window_question_open();

void messages_focus_compose();
void messages_leave_compose();
// Selects a folder by name ("compose", "inbox", "waiting", "sent", "drafts", "carried",
// "mailbox"); false for any other name (nothing changes).
bool messages_focus_folder(const char *name);
// Opens one mail of the list: 0 opened, 1 it does not exist, 2 cannot be told yet (not connected,
// the list not loaded, or 200 rows or more listed).
int messages_open_mail(client_state *cs, int64_t mail_id);
// The navigation's requests for this window (a folder, a sender's mail once the list is in).
void mail_window_take_nav(client_state *cs);

// Reader and list actions, as the buttons call them.
void mail_reader_reply(client_state *cs, bool reply_all);
void mail_reader_archive(client_state *cs, int64_t id, const char *folder_now);
void mail_reader_ask_delete(int64_t id, bool carried, const char *from, const char *subject);
// The delete question's answer: true deletes.
void mail_reader_answer_delete(client_state *cs, bool remove);
void mail_reader_toggle_fav(client_state *cs);
void mail_inbox_click(client_state *cs, int row);
// A click on a row of the Carried list: the mail is asked for, never marked read.
void mail_carried_click(client_state *cs, int row);
// Shows a cluster member's mailbox read-only (its list asked for), or this station's with an
// empty id; choosing the member already shown does nothing.
void mail_select_mailbox(client_state *cs, const char *member_id);
// A button of a selected Waiting or Sent row (MAIL_B_VIEW, _DELETE, _SEND_AS_MAIL, _ABORT) for the
// row with that outbox id.
void mail_outbox_press(client_state *cs, int64_t id, int button);
// A click on a folder row of the tree (its code): leaves the composer and a member's mailbox,
// lists a mail folder again, opens the Emergency window the first time, asks the mail server's
// status for Mailbox (net).
void mail_tree_choose(client_state *cs, int code);
// Asks the previews of the open mail once (the attachments the limits allow); the count asked.
int mail_reader_ask_previews(client_state *cs);
// The answer of a Save: the bytes handed to the program's save, or the failure toasted.
void mail_on_attach_fetched(const char *answer, const char *err, void *user);
// The answer of a preview: its slot filled when it is the open mail's.
void mail_on_attach_preview(const char *answer, const char *err, void *user);
// A preview slot as the reader shows it (tests read them): 0 not asked, 1 fetching, 2 ready,
// 3 failed; its bytes when ready.
int mail_preview_state(int idx, const char **data, size_t *len);
