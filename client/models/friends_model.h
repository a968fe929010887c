// The friends list's model: at most 32 callsigns the operator watches, each with a note and what a
// chat line or mail from it does (0 nothing, 1 a notification, 2 also the alert sound), the row
// open in the editor, and whether a local change waits to be saved and since when. UI thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/list_limits.h"

struct cs_friend {
    char callsign[16] = {};
    char note[48] = {};
    int alert = 1;
};

constexpr int FRIENDS_MAX = LIST_FRIENDS_MAX;

struct cs_friends {
    std::vector<cs_friend> rows;
    int selected = -1;
    bool unsaved = false;
    int64_t changed_ms = 0;  // link clock of the last local change
    int saves_open = 0;      // saves sent and not answered yet
};

cs_friends *friends_model_create();
void friends_model_destroy(cs_friends *m);
bool friends_model_register();
// Adds a friend the operator typed, upper-cased (callsigns on the air are), alert 1, selected; a
// friend already listed is selected and its index returned; -1 for an empty callsign or a full
// list.
int friends_add(cs_friends *m, const char *callsign);
// Removes the row at index: the last one takes its place.
void friends_delete(cs_friends *m, int index);
// Marks the list changed after an edit in place.
void friends_touch(cs_friends *m);
// The first row whose callsign is exactly this one; -1 when none (or the callsign is empty).
int friends_find(const cs_friends *m, const char *callsign);
// The list's saved text {"v":1,"friends":[...]} within cap bytes (whole rows only); "" when cap
// is 15 or less.
std::string friends_serialize(const cs_friends *m, size_t cap);
// The rows of a list_friends answer in place of the held ones (spelling kept; the alert from
// "alert_level", else "alert", else 1); the selection stays when still in range. Nothing changes
// while a local change waits to be saved or a save is on its way: that answer is older than it.
void friends_apply(cs_friends *m, const char *answer);
