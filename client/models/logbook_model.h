// The logbook model: the contacts (at most 2000, as many as the station keeps) in the order
// received, the id the next new contact gets, the contact open in the editor (kept by id across a
// reload), whether a change waits to be saved or was refused by the station, whether an ADIF
// import runs (its contacts go one by one, never as a whole log), what the Logbook tab tells the
// operator about the last refusal or import, and the generation of the last read. It writes the
// log's saved text and exchanges it with other logging programs as ADIF files. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/list_limits.h"

// One logbook contact.
struct cs_qso {
    int64_t id = 0, qso_ms = 0, created_ms = 0, updated_ms = 0;
    char callsign[32] = {}, grid[16] = {}, mode[16] = {}, rst_sent[16] = {}, rst_rcvd[16] = {};
    double freq_mhz = 0;
    char comment[256] = {};
};

constexpr int LOGBOOK_MAX = LIST_QSOS_MAX;
// The largest ADIF file read.
constexpr size_t LOGBOOK_ADIF_MAX = size_t(32) * 1024 * 1024;

struct cs_logbook {
    std::vector<cs_qso> qsos;
    int64_t next_id = 1;
    int editing = -1;          // index of the contact in the editor, -1 for none
    int64_t editing_id = -1;   // its id while a reload runs, -1 for none
    bool unsaved = false;
    int64_t changed_ms = 0;  // link clock of the last local change
    bool importing = false;
    bool loaded = false;   // a first page was read
    bool reading = false;  // more pages are to come: the log held is not the whole log yet
    // The station refused the last save: the contacts stay here (unsaved), and the next change
    // saves them again.
    bool refused = false;
    std::string notice;  // shown in the Logbook tab until the next save is kept; empty for none
    uint32_t import_pick = 0;  // the Logbook tab's ask of the File window for an ADIF file, 0 when none
    uint32_t generation = 0;
};

cs_logbook *logbook_model_create();
void logbook_model_destroy(cs_logbook *m);
// The contacts of a list_qsos answer's "qsos" array, after the held ones or in their place (the
// first page also takes "next_id" and keeps the edited contact by its id); after a first page the
// log is saved and no import runs, unless it found local changes not yet saved: those stay over
// it and wait to be saved. A later page leaves what waits to be saved as it is.
void logbook_model_apply(cs_logbook *m, const char *answer, bool replace);
// A new contact of that callsign stamped with the station's time, opened in the editor; its index,
// -1 when the log is full (nothing changes then).
int logbook_add(cs_logbook *m, const char *callsign);
// Removes the contact at index: the last one takes its place.
void logbook_delete(cs_logbook *m, int index);
// Stamps the contact at index as changed now.
void logbook_touch(cs_logbook *m, int index);
// Whether the timed save may send the log now: a change waits, the log was read whole (a save
// replaces the station's log, so none goes while pages are still to come), no import runs and
// the station did not refuse the last save.
bool logbook_savable(const cs_logbook *m);
// The station's answer to a save: kept (the notice goes), or refused with its reason (the
// contacts stay, waiting for the next change, and the Logbook tab says so).
void logbook_saved(cs_logbook *m, const char *refusal);
// The log's whole saved text {"v":1,"next_id":N,"qsos":[...]}: every contact, texts without
// control characters, double quotes and backslashes.
std::string logbook_serialize(const cs_logbook *m);
// Writes the contacts with a callsign as an ADIF file; false when it cannot be written.
bool logbook_export_adif(const cs_logbook *m, const char *path);
// What an ADIF read could not take whole: records without a callsign (not handed over), and
// fields whose value could not be read (a frequency that is no number, a date or time that is no
// date or time: left out of the contact) or was longer than the logbook keeps (cut).
struct logbook_adif_losses {
    int no_call = 0;
    int unreadable = 0;
    int cut = 0;
};
// Reads an ADIF file (at most 32 MiB): calls each(record) per contact with a callsign (qso_ms 0
// when it has no readable date); that count, or -1 when the file cannot be read or is too large.
// losses, when given, counts what was not taken whole.
int logbook_parse_adif(const char *path, void (*each)(const cs_qso &q, void *user), void *user,
                       logbook_adif_losses *losses = nullptr);
