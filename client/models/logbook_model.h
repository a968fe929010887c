// The logbook model: the contacts (at most 2000), whether a change waits to be saved, whether an
// ADIF import runs (its contacts go one by one, never as a whole log), and the generation of
// the last read. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

// One logbook contact.
struct cs_qso {
    int64_t id = 0, qso_ms = 0, created_ms = 0, updated_ms = 0;
    char callsign[32] = {}, grid[16] = {}, mode[16] = {}, rst_sent[16] = {}, rst_rcvd[16] = {};
    double freq_mhz = 0;
    char comment[256] = {};
};

constexpr int LOGBOOK_MAX = 2000;

struct cs_logbook {
    std::vector<cs_qso> qsos;
    bool unsaved = false;
    int64_t changed_ms = 0;
    bool importing = false;
    uint32_t generation = 0;
};

cs_logbook *logbook_model_create();
void logbook_model_destroy(cs_logbook *m);
// The contacts of a list_qsos answer's "qsos" array, after the held ones or in their place; the
// log is then saved and no import runs.
void logbook_model_apply(cs_logbook *m, const char *answer, bool replace);
