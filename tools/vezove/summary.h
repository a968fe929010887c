// The log summariser's one state record. main makes it with the options, the line reader and the
// event dispatch fill it while every file of the log is read, ls_finish closes it and draws the
// verdicts, and one report reads it before it is freed. Every table in it has a fixed bound, so a
// log of any length takes bounded memory. One thread only; the caller owns the record.
#pragma once

#include <cstdint>

#include "tools/vezove/event_table.h"
#include "tools/vezove/proto.h"

#define LS_FILES 8
#define LS_PATH_MAX 520
#define LS_RUNS 256
#define LS_COUNTER_SLOTS 2048
#define LS_COUNTERS_MAX 2040
#define LS_NOTES 6000
#define LS_EPISODES 96
#define LS_STUCK_SPANS 32
#define LS_SERIAL_KINDS 40
#define LS_WRITES 48
#define LS_PORTS 12
#define LS_AUDIO_NOTES 16
#define LS_LANES 8
#define LS_VERDICTS 12
#define LS_CAT_LINES 20000

struct ls_options {
    int run_from;     // first run number counted; 0 for every run
    double since_t;   // lines before this time of a run are not counted; 0 for no limit
    bool cat_mode;    // the plain report adds the radio-control timeline
};

struct ls_run {
    char start_text[24];  // the ISO time of the start marker
    int64_t start_utc;    // 0 when not valid
    char version[72];     // for lines before any start marker, "(start of run not in this file)"
    char platform[24];
    char git[11];
    double last_t;  // the largest time seen: the run's length
    bool ended;     // its end-of-run marker was seen
    char stop_reason[24];
    char stop_failed[32];
    int start_file, start_line;
    int line_count;
    int last_line;
    bool skipped;  // left out by --since run N
    char rig_file[96];
    char rig_port[100];
    char rig_baud[16];
    int rig_setups;
    double boot_open_failed_t;
    double port_opened_after_t;
};

struct ls_counter {
    char key[80];  // empty: a free slot
    const event_row *row;
    uint32_t count, at_level[3];
    double first_t, last_t;
    int first_run, last_run;
    int latest_note;  // -1 none
    int notes_this_run;
    int notes_run;  // the run index + 1 those notes belong to
};

struct ls_note {
    int run;
    double first_t, last_t;
    uint32_t count;
    const event_row *row;
    char key[80];
    char detail[128];
    int file, line;
    int grade;
    bool flag;  // keyed for hardware faults
    bool recurring;
};

struct ls_episode {
    int run, file, line;
    double start, last;
    // first times, -1 when absent
    double t_timeout, t_write_failed, t_port_lost, t_refused, t_gave_up, t_port_back, t_sound_lost,
        t_sound_back, t_usb_dropped, t_usb_back;
    int keyed_at_open;
    double max_keyed_seconds;
    int other_serial_errors;
    int key_refusals;
    int stuck_span;  // -1 none
    bool serious, keyed;
    double first_keyed_t;  // -1 none
    int first_keyed_line, first_keyed_file;
};

enum : int {
    CAT_EXCHANGE = 0,  // a query and its reply, or input the radio sent unasked
    CAT_DROPPED = 1,
    CAT_SERIAL_STATE = 2,
    CAT_KEY = 3,
    CAT_HEALTH = 4,
};

struct cat_entry {
    int kind;
    int run;
    double t;
    char verdict[16];
    bool terminal_text;
    int bytes;
    int ms;  // -1 none
    char sent[100];
    char reply[100];
    char note[300];
};

struct ls_verdict {
    int score;
    char text[900];
    int run, file, line;
    double t;
};

struct ls_stuck_span {
    int run;
    double start, end;
};

struct ls_serial_kind {
    char text[100];
    uint32_t count;
    int first_run, last_run;
    double first_t, last_t;
};

struct ls_write {
    char text[100];
    uint32_t count, failed;
    int run;
    double first_t, last_t;
};

struct ls_audio_note {
    char id[40];
    char hint[400];
    uint32_t count;
    int run;
    double t;
};

struct ls_lane {
    char name[24];
    uint32_t count;
    uint32_t windows;  // false-start lanes: the windows reported
    uint32_t most;     // false-start lanes: the most in one window
};

// Own unkeys by reason, in this order.
enum : int {
    UNKEY_STUCK_RETRY,
    UNKEY_STUCK_LINE_DROP,
    UNKEY_PORT_LOST,
    UNKEY_RECONNECTED,
    UNKEY_RIG_CHANGE,
    UNKEY_SHUTDOWN,
    UNKEY_OTHER,
    UNKEY_REASONS,
};

struct log_summary {
    int run_from;
    double since_t;
    bool cat_mode;

    ls_proto proto;

    char files[LS_FILES][LS_PATH_MAX];
    int file_count, cur_file, cur_line;
    ls_run runs[LS_RUNS];
    int run_count;  // runs met, not capped
    int cur_run;    // -1 before the first line
    uint32_t lines_nonblank, lines_unparsed, nul_bytes, lines_crlf;
    bool cut_last_line, lines_before_start;
    ls_counter *counters;  // LS_COUNTER_SLOTS, owned
    int counter_count;
    uint32_t lines_no_row, info_text_unmatched;
    ls_note *notes;  // LS_NOTES, owned
    int note_count;
    uint32_t notes_dropped;

    ls_episode episodes[LS_EPISODES];
    int episode_count;
    bool ep_open;
    ls_episode ep;

    uint32_t key_down_ok, key_down_failed, key_up_ok, key_up_failed, key_confirmed, key_unconfirmed;
    uint32_t ptt_hook_ok, ptt_hook_failed, key_down_refused, key_up_refused;
    uint32_t own_key_ups[UNKEY_REASONS], own_key_ups_failed;
    uint32_t transmissions, canceled, stuck, unstuck;
    uint32_t readback_count, readback_max_ms;
    double readback_sum_ms;
    double key_down_t[LS_RUNS];
    double longest_keyed_seconds;
    int longest_keyed_run;
    double longest_keyed_start;
    bool longest_key_up_failed;
    ls_stuck_span stuck_spans[LS_STUCK_SPANS];
    int stuck_span_count;
    uint32_t failed_streak;
    double failed_streak_t;
    int failed_streak_run, failed_streak_file, failed_streak_line;
    uint32_t worst_failed_streak;
    double worst_streak_first_t, worst_streak_last_t;
    int worst_streak_run, worst_streak_file, worst_streak_line;

    ls_serial_kind serial_error_kinds[LS_SERIAL_KINDS];
    int serial_kind_count;
    uint32_t serial_errors;
    uint32_t cat_timeouts, cat_write_failures, port_lost, port_reopened, cat_gave_up, reconnected;
    uint32_t usb_gone, usb_back, usb_resets, refused;
    ls_write writes[LS_WRITES];
    int write_count;
    char rig_kind[24], rig_backend[24], key_method[24], rig_file[120], baud[16], ptt_line[16];
    char serial_ports[LS_PORTS][100];
    int serial_port_count;
    char audio_backend[16], capture[120], playback[120], mail_server[120];
    bool mail_server_enabled, mail_server_seen;

    uint32_t audio_opened, audio_open_failed, audio_lost, audio_reopened, audio_restarts, tx_underruns;
    uint32_t audio_restart_overruns;
    // The audio thread's last stop, until the thread starts again in the same run (then it was a
    // restart) or the run ends (then it was the shutdown's): its run (-1 none) and overruns.
    int audio_stop_run = -1;
    uint32_t audio_stop_overruns = 0;
    bool audio_events_seen;
    bool audio_up[LS_RUNS], audio_known[LS_RUNS];
    int audio_down_line[LS_RUNS], audio_down_file[LS_RUNS];
    double audio_down_t[LS_RUNS];
    bool cat_up[LS_RUNS], cat_known[LS_RUNS];
    double cat_lost_t[LS_RUNS];
    double last_signal_t[LS_RUNS];
    bool signal_seen[LS_RUNS];
    ls_audio_note audio_notes[LS_AUDIO_NOTES];
    int audio_note_count;

    uint32_t lane_flood_reports, flood_episodes, flood_cleared;
    ls_lane flood_lanes[LS_LANES];
    int flood_lane_count;
    uint32_t sync_hits, decoded, announce_retries;
    ls_lane false_start_lanes[LS_LANES];
    int false_start_lane_count;
    uint32_t false_starts, false_start_decoded;
    double announce_cpu_us_sum;
    uint32_t announce_slowest_us;
    uint32_t late_ticks, late_tick_worst_ms;
    double late_tick_first_t, late_tick_worst_t;
    int late_tick_first_run, late_tick_worst_run;
    uint32_t decoder_queue_full;
    double time_covered;
    uint32_t emergency_lines, mail_relay_failures, update_check_failed, update_check_ok;
    uint32_t telemetry_failed, telemetry_ok;
    char telemetry_error[160], update_check_error[200];

    cat_entry *cat_lines;  // LS_CAT_LINES ring, owned, made on first use
    uint32_t lines_total;
    int cat_oldest, cat_kept;
    uint32_t exchanges, valid, invalid, timeouts, echoes, write_failed, dropped_events, dropped_bytes;
    uint32_t terminal_text_events, wire_lines, serial_state_lines, health_ok, health_degraded, health_failing;
    bool exchange_open;
    cat_entry open_exchange;
    int64_t open_exchange_seq;

    uint32_t unnamed_problem_lines;

    ls_verdict verdicts[LS_VERDICTS];
    int verdict_count;
    bool finished;
};

// A new record with the options copied (none: every run, no limit); nullptr when memory fails.
log_summary *ls_new(const ls_options *options);
void ls_free(log_summary *s);  // nullptr is accepted
// Makes the record as ls_new makes it, keeping its memory (a caller reading many logs in turn).
void ls_reset(log_summary *s, const ls_options *options);
// Closes the record once (a second call does nothing) and draws the verdicts.
void ls_finish(log_summary *s);
const ls_counter *ls_count_of(const log_summary *s, const char *key);  // nullptr when absent
uint32_t ls_count_n(const log_summary *s, const char *key);
const cat_entry *ls_cat_line(const log_summary *s, int i);  // i-th kept line, oldest first
double ls_last_run_seconds(const log_summary *s);           // length of the newest run; 0 without
// The number of runs the record keeps apart (min(run_count, 256)).
int ls_runs_kept(const log_summary *s);
