// Answers of the repository's answering service, read from a mail body and applied to a
// catalogue: pages of the list (assembled across mails by their "as of" date), search pages,
// details, changes since a date and checks of installed versions. Pure functions over caller
// records; one answer record may be reused for every answer. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/applet_cat.h"

constexpr int APPLET_ANSWER_ROWS = 160;
constexpr int APPLET_ANSWER_PAGES_MAX = 64;

enum {
    APPLET_ANSWER_PAGE = 1,
    APPLET_ANSWER_FIND = 2,
    APPLET_ANSWER_INFO = 3,
    APPLET_ANSWER_SINCE = 4,
    APPLET_ANSWER_CHECK = 5,
};

struct applet_answer {
    int kind;  // APPLET_ANSWER_*
    int64_t as_of;
    int64_t since;
    int32_t page, pages, count;
    bool too_many;
    bool no_such_page;
    char words[128];
    char more[160];
    char not_listed[28];
    int row_count;
    applet_cat_row rows[APPLET_ANSWER_ROWS];
    int removed_count;
    char removed[APPLET_ANSWER_ROWS][28];
    bool overflow;  // more rows or removed names came than the record holds
    bool forms;
};

// Reads a mail body as an answer; false with the reason in err.
bool applet_answer_parse(const char *body, applet_answer *a, char *err, size_t err_cap);
// Applies an answer to the catalogue; false (nothing changed) when refused. msg: one sentence.
bool applet_cat_apply(applet_cat *cat, const applet_answer *a, char *msg, size_t msg_cap);
