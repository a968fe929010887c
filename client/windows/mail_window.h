// The Mail window ("messages"): the folder tree with its counts, the threaded Inbox and the
// Carried list over the reader, the Waiting to send, Sent and Drafts views with the outbox viewer,
// the Emergencies pointer, the taskbar status line and the navigation entry points. One window
// per program: what it shows is the mail model's view and survives closing. Its presses are the
// compose, mail server and position actions (client/actions); the composer draws in its pane
// (compose_pane.h). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/models/mail_model.h"
#include "client/rl/rl.h"

struct client_state;
struct vcomponent;
struct vd_window;

// What the window shows is the mail model's view (cs->mail->view), so that it outlives the
// window; the widgets' states (lists, splits, scrolls, editors, the composer's fields) are the
// window's record, made and freed with it.
using mail_window_state = cs_mail_view;
mail_window_state *mail_window(client_state *cs);
// Back to the state at start (tests).
void mail_window_reset(client_state *cs);
// The view preferences ("mail_view.txt"), loaded on first use; saved at once by every change.
mail_view_prefs *mail_window_prefs(client_state *cs);
void mail_window_prefs_save(client_state *cs);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *mail_window_make(client_state *cs);
void mail_window_free(void *record);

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
bool mail_phone_reading(const client_state *cs);

// A question of the window (delete, already being answered) is open: the views take no clicks.
bool mail_window_question_open(const client_state *cs);

void messages_focus_compose(client_state *cs);
void messages_leave_compose(client_state *cs);
// Selects a folder by name ("compose", "inbox", "waiting", "sent", "drafts", "carried",
// "mailbox"); false for any other name (nothing changes).
bool messages_focus_folder(client_state *cs, const char *name);
// Opens one mail of the list: 0 opened, 1 it does not exist, 2 cannot be told yet (not connected,
// the list not loaded, or 200 rows or more listed).
int messages_open_mail(client_state *cs, int64_t mail_id);
// The navigation's requests for this window (a folder, a sender's mail once the list is in).
void mail_window_take_nav(client_state *cs);

// Reader and list actions, as the buttons call them.
void mail_reader_reply(client_state *cs, bool reply_all);
void mail_reader_archive(client_state *cs, int64_t id, const char *folder_now);
void mail_reader_ask_delete(client_state *cs, int64_t id, bool carried, const char *from, const char *subject);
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
int mail_preview_state(const client_state *cs, int idx, const char **data, size_t *len);
