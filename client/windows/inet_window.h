// The Internet data window ("tracked_data"): the station's standing internet queries, filtered by
// the output kinds of its sources, with the cached payload of the one selected (tab "Tracked"),
// and the sources themselves with their last cached payload (tab "Sources"). The lists are the
// internet model's, asked again every 5 s while a tab is drawn. The retired "inet_sources"
// window turns into the Sources tab. UI thread only; the tabs, dialog and panes last for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/rl/rl.h"

struct client_state;
struct cs_inet;
struct vd_window;

enum { INET_KIND_TABS = 9, INET_KIND_W = 32, INET_MEMBER_KEY = 31 };

void tracked_data_draw(vd_window *w, client_state *cs, Rectangle r);
// The retired "Internet Sources" window: opens this window on its Sources tab and closes itself.
void inet_sources_stub_draw(vd_window *w, client_state *cs, Rectangle r);

// The time since a fetch: "--" never fetched, "%llds" below 90 s (0 for a fetch ahead), "%lldm"
// below 90 min, "%lldh" below 36 h, else "%lldd".
void inet_age_text(int64_t now_ms, int64_t fetched_ms, char *buf, size_t size);
// A query's STATUS: its last error, else by HTTP status.
void inet_query_status_text(const char *last_error, int status, char *buf, size_t size);
// A source's STATUS: "never fetched" without a cache row, else its last error or by HTTP status.
void inet_source_status_text(bool has_row, const char *last_error, int status, char *buf, size_t size);
// A refresh interval: "%dh" from 3600 s, "%ds" below 60 s, else "%dm".
void inet_refresh_text(int refresh_s, char *buf, size_t size);
// The kind tabs: "All", then each distinct non-empty output kind of the sources in their order,
// at most 8, each cut to 31 bytes; their number.
int inet_kind_tabs(const cs_inet *m, char (*out)[INET_KIND_W]);
// The member lines of a payload object, "  key: rawvalue": the key cut to 31 bytes, the raw
// value (strings quoted, nested values to their closing bracket) to value_max bytes, control
// bytes as blanks, cuts on character boundaries. The walk stops at the end of the object, at
// anything that does not start a member, or after max_lines lines.
std::vector<std::string> inet_payload_lines(const char *payload, size_t value_max, int max_lines);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *inet_window_make(client_state *cs);
void inet_window_free(void *record);
