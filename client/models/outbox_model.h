// The outbox model: the station's outbox as the client mirrors it (at most 64 rows, rebuilt by
// every get_outbox answer and kept current by tx_status events), the item opened read-only in the
// viewer, whether the list wants a reload, and the binding of the operator's own chat lines to the
// rows that carry them. The words lists show for a row are in outbox_words.h. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct client_state;

constexpr int CS_OUTBOX_ROWS = 64;

// An outbox row as the client holds it (texts cut to their widths).
struct cs_outbox_row {
    int64_t id = 0;          // the station's tx_id (> 0)
    char state[16] = {};     // "pending", "airing", "sent", "failed", ... as the station says
    char kind[12] = {};      // "TEXT", "MAIL", "OVERLAY", "RELAY_TEXT", ...
    char dst[16] = {};
    int cap_rate = 0;
    int attempts = 0;
    int64_t bytes = 0;
    int64_t created_ms = 0, updated_ms = 0;
    char error[128] = {};
    char what[72] = {};
    char mail_to[16] = {}, via[16] = {}, via_role[16] = {}, wait_why[16] = {};
    bool delivered = false;
    bool mine = false;
    int in_reply_to_crc16 = -1;
};

// One outbox item opened read-only in the outbox viewer.
struct cs_outbox_view {
    int64_t id = 0;
    bool loaded = false;
    char error[128] = {};
    char dst[16] = {}, to[128] = {}, cc[128] = {}, subject[128] = {};
    std::string text;
    int attachment_count = 0;
};

struct cs_outbox {
    std::vector<cs_outbox_row> rows;  // at most CS_OUTBOX_ROWS; no two share an id
    cs_outbox_view view;
    bool stale = false;  // wants a reload (served by the frame loop at most once a second)
    int count = 0;       // rows held
};

cs_outbox *outbox_model_create();
void outbox_model_destroy(cs_outbox *m);
// Registers the model's answers and events (once at start-up); false when refused.
bool outbox_model_register();
// The index of the row with id, or of a new zeroed row made for it: appended while fewer than 64
// are held, else the row changed longest ago (smallest updated_ms) gives its place to the last
// row and the new row is last.
int outbox_model_upsert(cs_outbox *m, int64_t id);
// A get_outbox answer: the table rebuilt from "outbox" (or "items"); an error changes nothing.
void outbox_model_apply_list(client_state *cs, const char *answer, const char *err);
// A tx_status event: the row's state, error and time; a first failure is told to the operator.
void outbox_model_apply_status(client_state *cs, const char *event);
// The highest id held (0 when none).
int64_t outbox_model_max_id(const cs_outbox *m);
// Binds the operator's own chat lines waiting for their rows (oldest line first, each to the
// smallest free TEXT row above its floor with the same addressee); true when a line's time
// changed (the messages are then sorted again by the caller).
bool outbox_model_bind_chat(client_state *cs);
// The row of an own chat line bound to it, null when none.
const cs_outbox_row *outbox_model_row_of(const client_state *cs, bool mine, bool bind_pending, int64_t id);
// The viewer opens item id: what it showed is forgotten until the item's answer comes.
void outbox_model_open_view(cs_outbox *m, int64_t id);
// A get_outbox_item answer for the viewer (another item's is ignored): a mail's addressing and
// body (at most body_max bytes) and attachment count, else the decoded body; a failure's text.
void outbox_model_apply_view(cs_outbox *m, const char *answer, const char *err, size_t body_max);
