// A development build's problem report: previewed part by part, then sent by hand as a mail to the
// project's development mailbox, posted straight to the project's mail server on the internet
// worker. Up to four text attachments (the CAT profile report, the radio self test result, the end
// of the daemon's log, device facts) and, through development telemetry, one snapshot of the
// journal and recorded audio. Made by telemetry in development builds only.
//
// Threads: preview and send on the control server, the upload on the internet worker, the status
// on any thread; the record's mutex is never held while files are read, a snapshot is saved or the
// upload runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct dev_report;
struct json_builder;
struct zevrad_daemon;

// The six ticks of a report, in this order.
enum : int {
    DEV_TICK_CAT = 0,
    DEV_TICK_SELF_TEST,
    DEV_TICK_DAEMON_LOG,
    DEV_TICK_DEVICE_INFO,
    DEV_TICK_JOURNAL,
    DEV_TICK_AUDIO,
    DEV_TICKS
};

constexpr int64_t DEV_PREVIEW_MAX_AGE_S = 900;

// Null when memory or the mutex cannot be had.
dev_report *dev_report_create(zevrad_daemon *d);
void dev_report_destroy(dev_report *r);

// Builds the attachments, keeps the ticked ones and appends "report_route", "route_sends",
// "uploads_now", "route_words", "attachments" and "attach_bytes" to an open object. cat_text and
// cat_name: the CAT profile report and its file name, or null.
void dev_report_preview(dev_report *r, const bool ticks[DEV_TICKS], const char *cat_text,
                        const char *cat_name, json_builder *b);
// The text of the kept attachments as the preview showed it (empty when none).
std::string dev_report_shown_text(dev_report *r);

// Sends the report: true with its number once it is handed to the internet worker, else false
// with the reason in error. expect_bytes: the preview's attach bytes, or -1 to build them now.
bool dev_report_send(dev_report *r, const char *note, const bool ticks[DEV_TICKS], int64_t expect_bytes,
                     const char *cat_text, const char *cat_name, int *report_no, char *error, size_t size);
// The same at a given wall time in seconds (the preview's age is judged against it).
bool dev_report_send_at(dev_report *r, int64_t now_s, const char *note, const bool ticks[DEV_TICKS],
                        int64_t expect_bytes, const char *cat_text, const char *cat_name, int *report_no,
                        char *error, size_t size);

// Appends "report_seq", "report_state" and "report_error", joined with telemetry's report of the
// same snapshot (its number, state and error).
void dev_report_status_json(dev_report *r, json_builder *b, int tel_report_seq, const char *tel_report_state,
                            const char *tel_report_error);
