// What the Mail window computes before it draws: the folder tree with its counts, the threaded
// order of the Inbox, the cell texts of its lists, whether this station answered a mail, the
// three projections of the outbox (drafts, waiting, sent), why a draft is kept, which
// attachments get a preview and the lines of a text preview. Pure functions over the models'
// records; UI thread only (the favourite marks are the window's, loaded on first use).
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct cs_mail_row;
struct cs_outbox_row;
struct mail_view_prefs;

// Folder codes of the Mail window.
enum {
    MAIL_F_INBOX = 0,
    MAIL_F_SENT = 1,
    MAIL_F_DRAFTS = 2,
    MAIL_F_MAILBOX = 3,
    MAIL_F_EMERGENCIES = 4,
    MAIL_F_WAITING = 5,
    MAIL_F_CARRIED = 6,
    MAIL_F_CUSTOM = 256,  // plus the custom folder's index
};
enum { MAIL_CUSTOM_MAX = 8, MAIL_TREE_MAX = 2 + MAIL_CUSTOM_MAX + 6, MAIL_THREAD_DEPTH = 6 };

// The Inbox in thread order: indexes into the mail list and their depths (0..6).
struct mail_thread {
    int idx[256];
    int depth[256];
    int n = 0;
};

struct mail_tree_row {
    char label[64];
    int depth;
    int code;  // -1 for the station's row (not a folder)
};

// The outbox in the three lists, each at most 64 indexes into the outbox rows.
struct mail_outbox_proj {
    int draft[64], wait[64], sent[64];
    int draft_n = 0, wait_n = 0, sent_n = 0;
};

// Distinct folders other than "inbox" among the listed rows, in list order, at most 8; the count.
int mail_custom_folders(const client_state *cs, char out[][24], int max);
// The phone's folder choice: "inbox", then the other folders of the listed rows in list order
// until nine names, then the current folder when it is missing (in place of the ninth when
// full); the count (at most MAIL_PHONE_FOLDERS).
enum { MAIL_PHONE_FOLDERS = 9 };
int mail_phone_folders(const client_state *cs, const char *current, char out[][24]);
// Unread rows of the "inbox" folder.
int mail_inbox_unread(const client_state *cs);
// The tree: the station's row, Inbox, the custom folders, then Carried, Waiting, Sent, Drafts,
// Mailbox (net), Emergencies; counts as the projections and models give them. The row count.
int mail_folder_tree(const client_state *cs, const mail_outbox_proj *proj, int emergencies_open, mail_tree_row *out,
                     int max);

// The Inbox of one folder in reply threads (replies nest at most six deep; the rest follows at
// depth 0), then reordered by the view preferences (p may be null: thread order kept).
void mail_thread_build(const client_state *cs, const char *folder, const mail_view_prefs *p, mail_thread *out);
// The favourite mark of a row under the preferences.
bool mail_row_fav(const mail_view_prefs *p, const cs_mail_row &r);
// This station's own, sent (not a draft) mail answering a mail of that check value to that
// sender (letter case ignored); null when none, the check value is negative or the sender empty.
const cs_outbox_row *mail_own_answer_to(const client_state *cs, int crc16, const char *sender);
// Another client than this one is writing an answer to the mail (its operator's name into op).
bool mail_claimed_by_other(const client_state *cs, int64_t mail_id, char *op, size_t op_size);
// Inbox cells: 0 "*", 1 sender (with "✎ " when claimed by another client), 2 subject indented by
// depth, with "  (answered)", 3 age, 4 attachment count.
void mail_inbox_cell(const client_state *cs, const mail_view_prefs *p, const cs_mail_row &r, int depth, int column,
                     int64_t now_ms, char *buf, size_t size);
// Carried cells: 0 sender ("* " when a favourite), 1 addressee, 2 subject, 3 age.
void mail_carried_cell(const mail_view_prefs *p, const cs_mail_row &r, int column, int64_t now_ms, char *buf,
                       size_t size);

// Drafts, waiting rows (by id, smallest first) and the rest of this station's mail and chat
// (every other row when all is set).
void mail_outbox_project(const client_state *cs, bool all, mail_outbox_proj *out);
// The buttons a selected row of Waiting or Sent offers.
enum { MAIL_B_VIEW = 1, MAIL_B_DELETE = 2, MAIL_B_SEND_AS_MAIL = 4, MAIL_B_ABORT = 8 };
int mail_outbox_buttons(const cs_outbox_row &r);
// The reported body length is more than the client keeps: "(mail truncated)" shows.
bool mail_body_truncated(int64_t body_len);
// Why a draft is kept, in the operator's words ("Saved by you" for an empty reason).
const char *mail_draft_why(const char *error);
// Drafts cells: 0 id, 1 kind, 2 destination, 3 bytes, 4 updated, 5 why.
void mail_draft_cell(const cs_outbox_row &r, int column, int64_t now_ms, char *buf, size_t size);
// The viewer's first line for an item that is not a mail: "Chat message to ...".
void mail_viewer_chat_intro(const char *dst, char *buf, size_t size);

// Whether an attachment of that kind and size gets a preview.
bool mail_preview_allowed(int mime_code, int64_t data_len);
// "text/plain" .. "zevra/overlay" by code, else "application/octet-stream".
const char *mail_mime_name(int mime_code);
// The first lines of a text preview: at most 8 lines of at most width characters (each cut at
// its newline or its last space), then "..." when text remains; lines joined by "\n".
void mail_text_preview(const char *text, size_t len, int width, char *buf, size_t size);
// "Install form" is offered: the name is longer than ".zvform" and ends in it (any letter case).
bool mail_offers_form_install(const char *name);
// True for the form data file a filled standard form travels with ("form.zvfd"), shown in its form.
bool mail_offers_form_view(const char *name);
// The summary of an overlay batch: "3 objects: 2 points, 1 line - group: ...", or
// "not a valid overlay batch".
void mail_overlay_summary(const void *bytes, size_t len, char *buf, size_t size);
// The Emergencies folder's sentence (alarm set when a call is open), and its clickable rows: up to
// six open incidents in attention order, "%s  heard %s%s: open it", each with its incident index.
void mail_emergencies_sentence(const client_state *cs, char *buf, size_t size, bool *alarm);
int mail_emergency_rows(const client_state *cs, int64_t now_ms, char (*rows)[160], int *incident, int max);
// The cluster members whose mailbox can be shown: with an id, reachable now and not this daemon,
// at most 16; labels "%s (%.8s)" (label or id, then the id). The count.
int mail_mailbox_members(const client_state *cs, char (*ids)[17], char (*labels)[48], int max);
// The status line of the taskbar for the Mail window.
void mail_status_text(const client_state *cs, char *buf, size_t size);
