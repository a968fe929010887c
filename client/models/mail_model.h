// The mail model: the station's own mail list (256 rows), the mail it carries for others (128),
// and the one open mail, rebuilt by list_mail and get_mail answers. A "mail" event does not carry
// the whole row (its received time, folder and check are the station's): the model asks for the
// own list once, and once more after that answer when further events came while it was asked. A
// read mark, a move or a deletion the station confirmed changes the held row itself. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/models/mail_view_prefs.h"

struct client_state;

constexpr int CS_MAIL_ROWS = 256;
constexpr int CS_MAIL_CARRIED_ROWS = 128;
constexpr int CS_MAIL_NAMES = 16;
constexpr size_t CS_MAIL_BODY = 1048576;

struct cs_mail_row {
    int64_t id = 0;
    int64_t received_ms = 0, written_ms = 0;
    char from[16] = {}, addressee[16] = {};
    char subject[128] = {};
    int body_len = 0, attachment_count = 0;
    bool read = false;
    int crc16 = -1, in_reply_to_crc16 = -1;
    char folder[24] = {};  // "inbox" when not given
    char author[32] = {}, position[32] = {};
};

struct cs_mail_attachment {
    int idx = 0;
    char name[64] = {};
    int mime_code = 0;
    char mime_name[24] = {};
    int data_len = 0;
};

struct cs_mail_open {
    bool loaded = false;
    int64_t id = 0;
    int crc16 = 0;
    int64_t received_ms = 0, written_ms = 0;
    char from[16] = {}, addressee[16] = {}, from_display[32] = {}, author[32] = {}, position[32] = {};
    char subject[128] = {};
    bool has_in_reply_to = false;
    int in_reply_to_crc16 = 0;
    char to[CS_MAIL_NAMES][16] = {};
    int to_count = 0;
    char cc[CS_MAIL_NAMES][16] = {};
    int cc_count = 0;
    char body[CS_MAIL_BODY] = {};  // decoded, terminated
    int body_len = 0;
    cs_mail_attachment attachments[16];
    int attachment_count = 0;
    bool read = false;
    char profile[8] = {};
    int64_t dial_hz = 0;
};

// The mail of another daemon of this station (a cluster member), one member at a time.
struct cs_mail_remote {
    char member[50] = {};  // the member the view was opened for
    bool pending = false;  // the list is awaited (set as the view opens for a member)
    char error[192] = {};
    cs_mail_row rows[CS_MAIL_ROWS];
    int count = 0;
    int selected = -1;
    cs_mail_open open;
    bool open_pending = false;
    char open_error[192] = {};
};

// A preview of an attachment of the open mail, by its index.
struct cs_mail_preview {
    int state = 0;  // 0 not asked, 1 fetching, 2 ready, 3 failed
    std::string data;
};

// What the Mail window shows, kept for the run while the window is closed: the folder, whether
// the composer is open, the selections, the questions it asks, the phone's reading, the previews
// of the open mail's attachments and the view preferences ("mail_view.txt", loaded on first use).
struct cs_mail_view {
    int folder = 0;  // folder code (MAIL_F_*)
    char mail_folder[24] = "inbox";
    bool composing = false;
    char mailbox_member[17] = {};
    int64_t open_mail_id = 0;  // a mail the Inbox selects once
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
    cs_mail_preview previews[16];
    // The phone: reading a mail over the whole window, which one, and whether the Inbox tab shows
    // its Carried sub-tab.
    bool phone_reading = false;
    int64_t phone_open_id = 0;
    bool phone_carried = false;
    mail_view_prefs prefs;
    bool prefs_loaded = false;
};

struct cs_mail {
    cs_mail_row list[CS_MAIL_ROWS];
    int list_count = 0;
    bool list_loaded = false;
    int selected = -1;  // the mail window's row, kept within the list
    cs_mail_row carried[CS_MAIL_CARRIED_ROWS];
    int carried_count = 0;
    bool carried_loaded = false;
    cs_mail_open open;
    cs_mail_remote remote;
    // The own list asked of the station and not answered yet: when it was asked (-1: none), and
    // whether a mail event came meanwhile.
    int64_t list_asked_ms = -1;
    bool list_again = false;
    cs_mail_view view;
};

cs_mail *mail_model_create();
void mail_model_destroy(cs_mail *m);
bool mail_model_register();
// The list_mail answers (own mail, carried mail) and the get_mail answer; an error changes nothing.
void mail_model_apply_list(client_state *cs, const char *answer, const char *err);
void mail_model_apply_carried(client_state *cs, const char *answer, const char *err);
void mail_model_apply_open(client_state *cs, const char *answer, const char *err);
// The list and the open mail of a cluster member, as the station relayed them; an answer for
// another member than the view's is dropped. An error is shown in the view's words.
void mail_model_apply_remote_list(client_state *cs, const char *member, const char *answer, const char *err);
void mail_model_apply_remote_open(client_state *cs, const char *member, const char *answer, const char *err);
// A "mail" event: the own list is asked for (mail_model_ask_list).
void mail_model_apply_event(client_state *cs, const char *event);
// Asks the station for the own list, unless one asked is not answered yet: then it is asked once
// more when that answer comes. One left unanswered for 10 s counts as lost. 0 asked or waited
// for, -1 when the link refused it.
int mail_model_ask_list(client_state *cs);
// What the station confirmed of one held row: read or unread, filed in a folder, deleted (the row
// leaves the lists, the selection kept on the row it was on). A row not held changes nothing.
void mail_model_set_read(client_state *cs, int64_t id, bool read);
void mail_model_set_folder(client_state *cs, int64_t id, const char *folder);
void mail_model_remove(client_state *cs, int64_t id);
// The Mail window's row in the own list, kept within it (-1: none).
void mail_model_select(client_state *cs, int row);
// The cluster member's view: emptied for another member (none for ""), its list then awaited; a
// row chosen in it, its mail then awaited.
void mail_model_remote_view(client_state *cs, const char *member);
void mail_model_remote_opening(client_state *cs, int row);
