// The outbox model: the rows the client holds, the item opened read-only in the viewer, whether
// the list wants a reload, and the count of the last get_outbox answer. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An outbox row as the client holds it.
struct cs_outbox_row {
    int64_t id = 0;
    char kind[16] = {};
    char dst[16] = {};
    int64_t created_ms = 0;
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
    std::vector<cs_outbox_row> rows;
    cs_outbox_view view;
    bool stale = false;  // wants a reload (served by the frame loop at most once a second)
    int count = 0;       // rows in the last get_outbox answer
};

cs_outbox *outbox_model_create();
void outbox_model_destroy(cs_outbox *m);
// Registers the model's answers (once at start-up); false when refused.
bool outbox_model_register();
// The viewer opens item id: what it showed is forgotten until the item's answer comes.
void outbox_model_open_view(cs_outbox *m, int64_t id);
// A get_outbox_item answer for the viewer (another item's is ignored): a mail's addressing and
// body (at most body_max bytes) and attachment count, else the decoded body; a failure's text.
void outbox_model_apply_view(cs_outbox *m, const char *answer, const char *err, size_t body_max);
