// The bookkeeping of rig-file updates: which rig files the station wrote into its rigs-updates
// folder (with the SHA-256 of what it wrote), which newer versions wait for the radio in use,
// which versions the operator chose not to take over an own copy, and the recent history; the
// state file "updates.json" that keeps them; the safe-name rules for catalog rows and files; the
// decision for one rig file between the versions on the station; and the renaming of an own copy.
// Plain functions without state of their own: the caller holds the one state record and its lock.
// Any thread. Texts returned on the heap are the caller's to free().
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RIG_UPD_MAX = 128;
constexpr int RIG_UPD_HISTORY_MAX = 24;
constexpr size_t RIG_UPD_FILE_MAX = 95;
constexpr size_t RIG_UPD_NOTE_MAX = 239;
constexpr size_t RIG_UPD_NAME_MAX = 27;
constexpr size_t RIG_UPD_STATE_FILE_MAX = 1048576;

struct rig_update_record {
    char file[RIG_UPD_FILE_MAX + 1];  // "<name>.ini" or "interfaces/<name>.ini"
    int32_t version;                  // above 0
    char sha256[65];                  // lower-case hex; may be empty in the kept list
    int64_t unix;
    char note[RIG_UPD_NOTE_MAX + 1];
};

enum rig_upd_event_code {
    RIG_UPD_INSTALLED = 0,
    RIG_UPD_WAITING = 1,
    RIG_UPD_STEPPED_ASIDE = 2,
    RIG_UPD_KEPT_OWN = 3,
    RIG_UPD_OWN_MOVED = 4,
    RIG_UPD_FAILED = 5,
};

struct rig_update_event {
    char file[RIG_UPD_FILE_MAX + 1];
    int32_t version;
    int64_t unix;
    int32_t what;  // rig_upd_event_code
    char note[RIG_UPD_NOTE_MAX + 1];
};

struct rig_update_state {
    rig_update_record installed[RIG_UPD_MAX];
    int installed_count;
    rig_update_record pending[RIG_UPD_MAX];
    int pending_count;
    rig_update_record kept[RIG_UPD_MAX];
    int kept_count;
    rig_update_event history[RIG_UPD_HISTORY_MAX];  // newest first
    int history_count;
};

enum rig_update_action {
    RIG_UPD_CURRENT = 0,
    RIG_UPD_INSTALL = 1,
    RIG_UPD_WAITING_IN_USE = 2,
    RIG_UPD_OWN_COPY = 3,
    RIG_UPD_OWN_KEPT = 4,
    RIG_UPD_STEP_ASIDE = 5,
    RIG_UPD_UNKNOWN = 6,
};

// What the decision for one rig file looks at.
struct rig_update_facts {
    bool listed = false;
    int32_t listed_version = 0;
    int32_t shipped_version = 0;                   // 0 no shipped copy, -1 one of unknown version
    const rig_update_record *installed = nullptr;  // or null
    bool installed_intact = false;                 // the rigs-updates file still has the record's SHA-256
    bool own_copy = false;                         // the station's own rigs folder has a file of that name
    bool own_version_known = false;
    int32_t own_version = 0;
    int32_t kept_version = 0;  // 0 when none
    bool in_use = false;       // the radio in use needs this file
};

// The catalog row name of a file name (see rig_update_file_ok); false when there is none.
bool rig_update_slug(const char *file, char *out, size_t size);
// 1 to 27 characters of a-z, 0-9 and '-', not starting with '-'.
bool rig_update_name_ok(const char *name);
// A safe rig file name (optionally under "interfaces/") whose slug is name.
bool rig_update_file_ok(const char *file, const char *name);

const char *rig_upd_event_name(int code);
bool rig_upd_event_parse(const char *name, int *code);
const char *rig_update_act_name(int code);

// Reads a state file text; false (state emptied) when absent or of another format. Bad elements
// are skipped.
bool rig_upd_state_parse(const char *text, rig_update_state *out);
// The state file text, or null when out of memory.
char *rig_upd_state_json(const rig_update_state *s);

const rig_update_record *rig_upd_find(const rig_update_record *list, int count, const char *file);
// Replaces the record of the same file, else appends; false only when the list is full.
bool rig_upd_put(rig_update_record *list, int *count, const rig_update_record *rec);
// Removes the record of that file keeping the others' order; false when there was none.
bool rig_upd_drop(rig_update_record *list, int *count, const char *file);
// Adds an event at the head of the history; the oldest falls off a full history.
void rig_upd_hist_add(rig_update_state *s, const char *file, int32_t version, int64_t unix, int what,
                      const char *note);

int32_t rig_update_shipped_version(bool shipped_found, const char *shipped_sha, int32_t release_version,
                                   const char *release_sha, int32_t listed_version, const char *listed_sha);
int32_t rig_update_have_version(const rig_update_facts *f);
int rig_update_decide(const rig_update_facts *f);
// Why a rig file cannot be changed now, or null when it can.
const char *rig_update_busy(bool keyed, bool transmitting, bool exchange_idle, bool selftest_running);
// The name an own copy is set aside under: "<stem>-custom.ini", then "-custom-2.ini" and up to 99
// while taken(user, name) says the name is in use; false when none fits.
bool rig_update_custom_name(const char *file, bool (*taken)(void *user, const char *name), void *user, char *out,
                            size_t size);
// The rig file text with its ";zevra: name=" line marked " (custom)" (a line added at the top
// when there is none); a heap text of *out_len bytes, or null.
char *rig_update_mark_custom(const char *text, size_t len, const char *display_name, size_t *out_len);
