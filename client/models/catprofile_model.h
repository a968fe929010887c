// The CAT profile run as the station reports it: every function of the radio's rig file read one
// exchange at a time, the transmit flag optionally timed, and a report file written. Filled from
// the get_rig_cat_profile answer and the rig_cat_profile stream; the texts the rig page and the
// applets show, and the mail link that carries the result to the rig-report mailbox. UI thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

enum { CATPROFILE_COUNTS = 8, CATPROFILE_PROBLEMS = 24 };

struct cs_catprofile {
    bool known = false;
    int32_t parse_count = 0;
    char state[20] = {};
    int32_t step = 0, steps = 0;
    char label[96] = {};
    bool key_test = false, key_test_wanted = false;
    int32_t counts[CATPROFILE_COUNTS] = {};
    int32_t problem_count = 0;
    char problem_lines[CATPROFILE_PROBLEMS][200] = {};
    char rig_file[96] = {}, radio_name[64] = {};
    int32_t cat_baud = 0;
    bool cat_silent = false;
    int64_t started_ms = 0, ended_ms = 0;
    char why_ended[160] = {};
    int32_t txflag_ms_1 = -1, txflag_ms_2 = -1, keyup_settle_ms = 60;
    bool txflag_late = false;
    char report_path[640] = {}, report_json_path[640] = {}, report_name[200] = {};
    char email_to[80] = {}, report_mailbox[24] = {}, email_subject[128] = {};
};

cs_catprofile *catprofile_model_create();
void catprofile_model_destroy(cs_catprofile *m);
// Registers the answer ("cs_catprofile_parse") and the stream it takes.
bool catprofile_model_register();
// Applies a status; false, with nothing changed, when it has no non-empty "profile_state".
bool catprofile_model_parse(cs_catprofile *m, const char *status);
bool catprofile_running(const cs_catprofile *m);
bool catprofile_has_report(const cs_catprofile *m);
// Whether the rig page should ask for the status now: connected, none known, and more than 10 s
// (now and last_ask_ms in ms) since the last ask.
bool catprofile_ask_due(const cs_catprofile *m, bool connected, int64_t now_ms, int64_t last_ask_ms);
char *catprofile_plan_text(bool key_test, char *buf, size_t size);
char *catprofile_state_text(const cs_catprofile *m, char *buf, size_t size);
char *catprofile_counts_text(const cs_catprofile *m, char *buf, size_t size);
char *catprofile_txflag_text(const cs_catprofile *m, char *buf, size_t size);
// The mailto link with subject and body percent-encoded; its length, or -1 when there is no
// report, the daemon's address is not one plain address, or it does not fit.
int catprofile_mailto(const cs_catprofile *m, char *buf, size_t size);
char *catprofile_attach_text(const cs_catprofile *m, char *buf, size_t size);
char *catprofile_route_text(const cs_catprofile *m, bool by_mail, char *buf, size_t size);
// Percent-encodes src into buf (letters, digits and "-._~" stay; every other byte becomes "%XX"
// in upper-case hex); the length, or -1 when it does not fit.
int catprofile_percent_encode(const char *src, char *buf, size_t size);
// One plain address: a local part, "@", a domain, and no "?", "&", "%", ",", blanks or controls.
bool catprofile_plain_address(const char *addr);
