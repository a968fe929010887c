// The station clock's pure rules (its civil dates are common/civil_date.h): the words for a span,
// when the station's clock and this computer's disagree, when the client may set the station's
// clock by itself, the operator's leave-it note, the sentences about the clocks, a typed date and
// time and the Date header of an HTTP answer. Instants are Unix ms; a difference is the
// station's clock minus this computer's.
#pragma once

#include <cstddef>
#include <cstdint>

struct clock_auto_facts {
    bool connected;
    bool known;
    bool net_checked;
    bool own_source;
    int64_t diff_ms;
    bool tried;
    double since_s;
    bool failed;
};

struct clock_leave_note {
    bool set;
    char key[96];  // "host:port" of the station it applies to
    int64_t diff_ms;
};

void stl_span_text(int64_t span_ms, char *buf, size_t size);
int stl_utc_text(int64_t ms, char *buf, size_t size);
void stl_notice_text_src(int64_t step_ms, const char *source, char *buf, size_t size);
void stl_notice_text(int64_t step_ms, char *buf, size_t size);
void stl_diff_sentence(int64_t diff_ms, char *buf, size_t size);
const char *stl_direction_word(int64_t diff_ms);
bool stl_disagree(int64_t diff_ms, bool suppress);
// 0 no automatic set, 1 set now, 2 set again.
int stl_auto_decide(const clock_auto_facts *f);
void stl_left_note(clock_leave_note *n, const char *key, int64_t diff_ms);
bool stl_left_covers(const clock_leave_note *n, const char *key, int64_t diff_ms);
int stl_clock_off_offer(bool wwv_status, bool on_fm, bool station_here, bool net_checked);
void stl_dialog_buttons(bool may_set, bool checked, uint8_t out[3]);
// Zone offset in seconds of the display zone at an instant in seconds.
typedef int64_t (*stl_zone_offset_fn)(int64_t t);
bool stl_parse_entered(const char *date, const char *time, stl_zone_offset_fn zone, int64_t *out_ms);
bool stl_parse_http_date(const char *text, int64_t *out_ms);
int64_t stl_offset_from_date(int64_t date_ms, int64_t round_trip_ms, int64_t device_ms, int64_t *offset,
                             int64_t *uncertainty);
// This computer's wall clock now, Unix ms.
int64_t nt_device_ms();
