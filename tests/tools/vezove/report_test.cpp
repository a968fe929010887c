// The three reports of one small log, byte for byte, and the shape rules of each: the JSON's
// member order, escapes and bounds, the events listing's order and footer, the plain report's
// sections, and refusing to hand out a cut text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/vezove/vezove_harness.h"

namespace {

// Only the "[seconds]" stamps and the start mark set the times the reports give: the run lasts
// 12.600 s by its last stamp, although the two UTC marks are 12 s apart. One topic is padded
// ("[general ]") and one is not ("[general]"), so both spellings have to be read. The git word has
// 13 characters, while the reports show the first 10.
const std::string k_five_line_log =
    "[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 1.2 (linux-x86_64) git abcdef1234567 | the "
    "[seconds] on each line count from this start ====\n"
    "[0.001] [info ] [general ] log_file_open path=/tmp/zevrad.log max_bytes=20971520\n"
    "[0.010] [info ] [general] Loaded persisted callsign: K1ABC\n"
    "[12.500] [info ] [general ] run_stopping reason=sigint failed=\"\" uptime_s=12\n"
    "[12.600] ==== end of run 2024-03-01T10:00:12Z UTC ====\n";

// Compared byte for byte, line wraps included, so a change of wording or of wrap width has to be
// made here too. Sections with nothing to tell still print a sentence instead of being dropped.
// The run's 12.600 s shows as "13 s", and stop reason sigint is put into words as Ctrl+C or the
// window's close.
const char *k_five_line_text =
    "Zevra log summary\n"
    "=================\n"
    "Log: zevrad.log\n"
    "5 lines read, 1 run.\n"
    "\n"
    "VERDICT\n"
    "  No problem found: Zevra started and ran, and the radio, the sound device and\n"
    "  the receiver gave no trouble in this log.\n"
    "\n"
    "RUNS\n"
    "  Run 1: started 2024-03-01 10:00:00 UTC, ran 13 s; ended with a normal\n"
    "         shutdown (stopped with Ctrl+C or the window's close).\n"
    "         zevrad 1.2 (linux-x86_64), build abcdef1234\n"
    "\n"
    "SET-UP AS THE LOG SHOWS IT\n"
    "  The log shows no radio or sound set-up.\n"
    "\n"
    "KEYING (putting the radio on the air)\n"
    "  The radio was never asked to transmit in this log.\n"
    "\n"
    "RADIO CONTROL (the serial port to the radio)\n"
    "  No serial-port errors.\n"
    "  What Zevra sent to your radio (only what the log names):\n"
    "    nothing\n"
    "\n"
    "SOUND DEVICE\n"
    "  Opened: 0; lost: 0; reopened: 0; could not open: 0\n"
    "  No short reads, dropouts or playback gaps.\n"
    "  The audio thread was not restarted.\n"
    "\n"
    "RECEIVER\n"
    "  Time covered: 13 s\n"
    "  No channel was flooded with failed decodes.\n"
    "  The computer kept up: no decoder overflow and no late clock ticks.\n"
    "\n"
    "PROTOCOL (messages, asks for a turn, the send queue, acknowledgments)\n"
    "  No message was sent or received in this log.\n"
    "\n"
    "MAIL, RELAY AND INTERNET\n"
    "  No mail or relay failures.\n"
    "\n"
    "TIMELINE (notable events, repeats folded)\n"
    "  Nothing notable.\n"
    "\n"
    "WHERE TO LOOK\n"
    "  Log file: zevrad.log\n"
    "  Please send the whole log file (and zevrad.log.1 beside it, if there is one) with your report.\n";

// With counts all equal, the rows stand in byte order of the event name, not in order of time:
// capital L (76) comes before l (108) and r (114), though log_file_open was logged first. 12.500 s
// shows as "13 s", where printf's "%.0f" would round the tie to the even 12. The topic column says
// "system" although the log lines say "general".
const char *k_five_line_events =
    "count  first       last        level(i/w/e)  topic     event\n"
    "1      0.0 s       0.0 s       1/0/0      system    Loaded persisted callsign:\n"
    "1      0.0 s       0.0 s       1/0/0      system    log_file_open\n"
    "1      13 s        13 s        1/0/0      system    run_stopping\n"
    "\n"
    "0 info lines were free text (no event name); their shapes, digits as #, are the lines marked ~ above.\n";

// The keys in counter-table order: djb2 of the key modulo 2,048, probing onward.
std::vector<std::string> table_order(std::vector<std::string> keys) {
    // Home slot of a key, with no probing modelled. For the one-letter key "a": 5381 * 33 + 97 =
    // 177670, and 177670 modulo 2,048 is slot 1542.
    const auto slot = [](const std::string &k) {
        // Unsigned 32-bit on purpose: the sum wraps on long keys, which is defined for unsigned
        // types and would not be for a signed one.
        uint32_t h = 5381;
        // Taking the bytes as unsigned char keeps a byte of 0x80 or more from being added as a
        // negative number, which would give another slot wherever plain char is signed.
        for (unsigned char c : k) h = h * 33 + c;
        // 2,048 is a power of two, so this keeps the low 11 bits; the wrap at 32 bits above does
        // not change them.
        return h % 2048;
    };
    // The sort has to be stable: keys that share a home slot keep the order they were passed in,
    // as a probing table places the earlier key first. Callers therefore pass the keys in the
    // order the log first shows them.
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string &a, const std::string &b) { return slot(a) < slot(b); });
    return keys;
}

}  // namespace

// Any difference in the plain report, down to a space, fails here; the later tests look for single
// parts and would not notice an added or moved line.
TEST(VezoveReports, FiveLineLogAsPlainWords) {
    Summary s = summarise(k_five_line_log);
    EXPECT_EQ(plain_report(s.get()), k_five_line_text);
}

TEST(VezoveReports, FiveLineLogAsEvents) {
    Summary s = summarise(k_five_line_log);
    EXPECT_EQ(events_report(s.get()), k_five_line_events);
    // An empty log still gives the heading line, the blank line and the footer with its zero, just
    // without rows, so a reader of the listing finds the same frame each time.
    Summary empty = summarise("");
    EXPECT_EQ(events_report(empty.get()),
              "count  first       last        level(i/w/e)  topic     event\n\n0 info lines were free text (no event "
              "name); their shapes, digits as #, are the lines marked ~ above.\n");
}

// The events array is the one part built at run time, because its order comes from the hash of
// each name; all other members are spelled out in the order they must have.
TEST(VezoveReports, FiveLineLogAsJson) {
    Summary s = summarise(k_five_line_log);
    std::string events;
    // The three home slots are 1143 for log_file_open, 552 for "Loaded persisted callsign:" and
    // 621 for run_stopping. The JSON therefore lists the callsign line first, then run_stopping,
    // then log_file_open, which differs from both the log's order and the events listing.
    for (const std::string &k : table_order({"log_file_open", "Loaded persisted callsign:", "run_stopping"})) {
        // Each event occurs once, so one time serves as both first and last; the fallback 0.01
        // belongs to the callsign line.
        const double t = k == "log_file_open" ? 0.001 : k == "run_stopping" ? 12.5 : 0.01;
        // The longest piece built here is 89 characters. A much longer event name would be cut by
        // snprintf and show up as a mismatch in the final comparison.
        char e[160];
        // The comma goes in front of each element but the first, told by events still being empty,
        // so no trailing comma can arise.
        snprintf(e, sizeof e, "%s{\"event\":\"%s\",\"count\":1,\"known\":true,\"first\":%.3f,\"last\":%.3f}",
                 events.empty() ? "" : ",", k.c_str(), t, t);
        events += e;
    }
    // Settings the log does not show come out as empty strings, zeros or empty arrays; the members
    // themselves stay, so a reader can count on them. "verdict" is an empty array here although
    // the plain report prints a "No problem found" sentence. "seconds" keeps the exact 12.600 that
    // the plain report rounds to 13 s.
    const std::string want =
        "{\"tool\":\"zevra-logsum\",\"format\":1,\"files\":[\"zevrad.log\"],\"lines\":5,\"unreadable_lines\":0,"
        "\"truncated_last_line\":false,\"runs\":[{\"run\":1,\"start_utc\":\"2024-03-01T10:00:00Z\",\"version\":\"1.2\","
        "\"platform\":\"linux-x86_64\",\"git\":\"abcdef1234\",\"rig_file\":\"\",\"rig_port\":\"\",\"rig_baud\":\"\","
        "\"stop_reason\":\"sigint\",\"seconds\":12.600,\"clean_end\":true,\"line\":1}],\"verdict\":[],\"setup\":{"
        "\"rig_backend\":\"\",\"key_method\":\"\",\"rig_file\":\"\",\"baud\":\"\",\"serial_ports\":[],"
        "\"audio_backend\":\"\",\"capture\":\"\",\"playback\":\"\"},\"keying\":{\"transmissions\":0,\"key_down_ok\":0,"
        "\"key_down_failed\":0,\"key_up_ok\":0,\"key_up_failed\":0,\"canceled\":0,\"longest_keyed_seconds\":0.000,"
        "\"longest_key_up_failed\":false,\"stuck\":0,\"unstuck\":0,\"worst_failed_streak\":0},\"radio\":{"
        "\"serial_errors\":0,\"timeouts\":0,\"port_lost\":0,\"gave_up\":0,\"reconnected\":0,\"refused\":0,"
        "\"usb_events\":0,\"kinds\":[],\"writes\":[]},\"audio\":{\"opened\":0,\"lost\":0,\"reopened\":0,"
        "\"open_failed\":0,\"restarts\":0},\"receiver\":{\"sync_hits\":0,\"decoded\":0,\"lane_flood_reports\":0,"
        "\"decoder_queue_full\":0,\"late_ticks\":0},\"network\":{\"mail_relay_failures\":0,\"update_check_failed\":0,"
        "\"update_check_ok\":0,\"telemetry_failed\":0,\"telemetry_ok\":0},\"protocol\":{\"submitted\":0,"
        "\"acknowledged\":0,\"failed\":0,\"canceled\":0,\"set_aside\":0,\"received\":0,\"asks\":0,\"grants_heard\":0,"
        "\"lapses\":0,\"late_ms_min\":0,\"late_ms_max\":0,\"granted_others\":0,\"retries\":0,\"relay_requests\":0,"
        "\"cancels\":0,\"cancels_unmatched\":0,\"acks_unmatched\":0,\"lapse_loop\":0,\"grant_loop\":0,"
        "\"stuck_wait_s\":0.0,\"holds\":[]},\"radio_control\":{\"recorded\":false,\"exchanges\":0,\"valid\":0,"
        "\"invalid\":0,\"timeouts\":0,\"echoes\":0,\"write_failed\":0,\"dropped_events\":0,\"dropped_bytes\":0,"
        "\"terminal_text_events\":0,\"health_ok\":0,\"health_degraded\":0,\"health_failing\":0,\"lines_total\":0,"
        "\"lines\":[]},\"timeline\":[],\"events\":[" +
        events + "]}\n";
    EXPECT_EQ(json_report(s.get()), want);
}

TEST(VezoveReports, JsonEscapesFileNamesAndTexts) {
    // The session is built step by step here, because the test needs to choose the file name that
    // is fed in: create, feed, finish, then ask for the report.
    Summary s(ls_new(nullptr));
    // In the log itself this reads detail="tab\there \"q\" back\\slash": the "\t" is a backslash
    // and a letter, not a tab byte, so what is tested is the escaping of backslashes and quotes,
    // not of a control byte.
    const std::string text = one_run({line_at(5, "warn", "odd_word detail=\"tab\\there \\\"q\\\" back\\\\slash\"")}, 9);
    // fmemopen reads straight from text's own bytes, so text must outlive f. The cast only
    // satisfies the void pointer parameter; mode "rb" does not write to the buffer.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    // Four kinds of awkward byte in one name: a backslash, quotes, the control byte 0x01, and
    // 0xC3. The last opens a two-byte UTF-8 sequence but is followed by a dot, so it is not valid
    // UTF-8.
    ls_feed_file(s.get(), "dir\\odd \"name\"\x01\xc3.log", f);
    fclose(f);
    ls_finish(s.get());
    const std::string j = json_report(s.get());
    EXPECT_NE(j.find("\"files\":[\"dir\\\\odd \\\"name\\\"\\u0001\\ufffd.log\"]"), std::string::npos) << j;
    // The log's own escapes are carried over as they stand and escaped once more, not decoded
    // first: the two backslashes before "slash" become four, and the backslash and quote before q
    // become three backslashes and a quote.
    EXPECT_NE(j.find("\"text\":\"Not in the summary's table: odd_word detail=\\\"tab\\\\there \\\\\\\"q\\\\\\\" "
                     "back\\\\\\\\slash\\\"\""),
              std::string::npos)
        << j;
    // The first newline is also the last byte, so the whole report is one line; a report with no
    // newline fails too, since npos is not size - 1.
    EXPECT_EQ(j.find('\n'), j.size() - 1);
    EXPECT_EQ(j.substr(j.size() - 3), "]}\n");
}

// A log line can hold terminal control sequences, and the plain report is meant to be read in a
// terminal, so such bytes must not reach it.
TEST(VezoveReports, PlainReportNeutralisesControlBytes) {
    Summary s = summarise(one_run({line_at(5, "warn", "Bad \x1b[31mred\x1b[0m text\x7f here")}, 9));
    const std::string text = plain_report(s.get());
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x7f'), std::string::npos);
    // Escape (0x1b) and delete (0x7f) each become one "?", and the rest of the sequence stays as
    // harmless text. The digits turn into "#" one for one, since an unknown line is shown by its
    // shape: "[31m" gives "[##m" and "[0m" gives "[#m".
    EXPECT_NE(text.find("Bad ?[##mred?[#m text? here"), std::string::npos) << text;
}

TEST(VezoveReports, NoRunAtAllAsksForTheRightFile) {
    // Neither line has a time stamp or belongs to a run, so both are counted twice over: as lines
    // read and as lines that could not be read.
    Summary s = summarise("hello\nworld\n");
    const std::string text = plain_report(s.get());
    EXPECT_NE(text.find("2 lines read, 0 runs. 2 lines could not be read.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVERDICT\n  This file holds no Zevra log lines. Is it the right file? (zevrad.log, from the\n"
                        "  Zevra data folder.)\n"),
              std::string::npos)
        << text;
    // The question about the right file is in the plain report only; the JSON tells the same case
    // by having no runs, with the verdict array empty.
    EXPECT_NE(json_report(s.get()).find("\"runs\":[],\"verdict\":[],"), std::string::npos);
}

TEST(VezoveReports, AReportThatCannotBeWrittenWholeIsRefused) {
    // Not even the first block, then a block that cannot grow: no text rather than a cut one.
    Summary s = summarise(k_five_line_log);
    // The second argument caps the size of the text. The finished reports are longer than 1,024
    // bytes, and the events listing's heading alone takes 61 of its 64, so each call must give
    // null.
    EXPECT_EQ(ls_text(s.get(), 1024), nullptr);
    EXPECT_EQ(ls_json(s.get(), 1024), nullptr);
    EXPECT_EQ(ls_events_table(s.get(), 64), nullptr);
    std::vector<std::string> lines;
    // Each word carries its own number and a long field, so that the report outgrows the 4,096
    // bytes allowed below, a limit larger than the one tried on the small log.
    for (int i = 0; i < 80; i++) lines.push_back(line_at(i, "warn", "unknown_word_" + std::to_string(i) + " a=" + std::string(80, 'x')));
    Summary busy = summarise(one_run(lines, 50));
    EXPECT_EQ(ls_text(busy.get(), 4096), nullptr);
    EXPECT_EQ(ls_json(busy.get(), 4096), nullptr);
    // The same summary is asked again with 1 MiB: a refusal must leave it usable, and the earlier
    // null must have come from the limit and not from the log.
    char *whole = ls_text(busy.get(), 1 << 20);
    ASSERT_NE(whole, nullptr);
    // Shows that 4,096 bytes really were too few, without which the two refusals above would prove
    // nothing.
    EXPECT_GT(strlen(whole), 4096u);
    // ls_text hands over a malloc'd text that belongs to the caller.
    free(whole);
}

TEST(VezoveReports, SectionsOfABusierLog) {
    // The figures expected below come from these lines. Key-down at 3 s and the unkey at 15 s make
    // 12 s keyed; read-back times of 30 and 50 ms make 40 ms on average and 50 at most. The two
    // equal serial errors at 20 and 21 s fold into one entry marked x2 with both times.
    Summary s = summarise(one_run(
        {line_at(1, "info", "rig_in_use reason=start rig_file=/rigs/IC-7300.ini port=/dev/ttyUSB0 baud=19200 "
                            "backend=omnirig key_tier=cat-validated"),
         line_at(2, "info", "audio_device state=opened backend=alsa capture=\"USB Audio CODEC\" playback=\"USB Audio\""),
         line_at(3, "info", "rig_thread_key tx=true ok=true reason=request state=tx read=1 ms=30 confirmed=true"),
         line_at(15, "warn", "rig_thread_key tx=false ok=false reason=request state=tx read=1 ms=50 confirmed=false"),
         line_at(20, "warn", "rig_serial_error call=open code=13 text=\"Permission denied\""),
         line_at(21, "warn", "rig_serial_error call=open code=13 text=\"Permission denied\""),
         line_at(30, "info", "rx_dispatch ch=ANN0"), line_at(30.5, "info", "rx_frame_decoded ch=ANN0 snr_db=4.5"),
         line_at(40, "warn", "tx_relay_giveup to=N0BBB")},
        60));
    const std::string text = plain_report(s.get());
    // Each part is searched for on its own, so the order of the sections is not checked here. Line
    // breaks inside a part do pin the wrapping and the indent, and the verdict part, framed by the
    // headings on both sides, pins that section whole.
    for (const char *part : {
             "  Run 1: started 2024-03-01 10:00:00 UTC, ran 60 s; ended with a normal\n         shutdown.\n",
             "         Radio: rig file /rigs/IC-7300.ini, on /dev/ttyUSB0 at 19200 baud\n",
             "  Radio control: a rig file, talking CAT over the serial port\n",
             "  Key method: a CAT command, checked by reading the radio back\n",
             "  Radio file: IC-7300.ini\n",
             "  Serial port: /dev/ttyUSB0, 19200 baud\n",
             "  Sound: alsa\n    listening on: USB Audio CODEC\n    transmitting through: USB Audio\n",
             "  Key-down commands: 1 (1 worked, 0 failed)\n",
             "  Unkey commands: 1 (0 worked, 1 failed)\n",
             "  Longest time keyed: 12 s (from 3.0 s, 10:00:03 UTC); its unkey command\n      FAILED\n",
             "  Radio confirmed a key change by reading it back 2 times: 40 ms on average, 50 ms at most\n",
             "  Serial errors: 2\n    2 x open(port) failed: Permission denied\n"
             "        permission denied: this user may not open the port\n"
             "        first at 10:00:20 UTC, last at 10:00:21 UTC\n",
             "  Reopening the port was refused (access denied): 2 times\n",
             "  Signals that looked like a start of transmission: 1; frames actually decoded: 1\n",
             "  1 x A relay attempt was given up (first at 10:00:40 UTC)\n",
             "  10:00:20 UTC (20 s): Serial port error: open(port) failed: Permission denied\n"
             "      (permission denied: this user may not open the port), x2 between\n"
             "      10:00:20 UTC and 10:00:21 UTC\n"
             "  10:00:40 UTC (40 s): A relay attempt was given up\n",
             "\nVERDICT\n  1 mail or relay step failed (see the mail section).\n\nRUNS\n",
         })
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
}

TEST(VezoveReports, RadioControlTrafficTimeline) {
    // The braces clear the other options, so cat_mode is the only one that differs from zero.
    ls_options cat{};
    cat.cat_mode = true;
    // A run without a single line between its marks: the traffic heading is still printed,
    // followed by "(nothing recorded)", so the reader can tell an empty recording from one that
    // was not asked for.
    Summary none = summarise(one_run({}, 5), &cat);
    EXPECT_NE(plain_report(none.get())
                  .find("\nRADIO CONTROL TRAFFIC (recorded with Settings > Debugging)\n\n  Timeline (seconds into the "
                        "run; sent / reply / verdict):\n  (nothing recorded)\n"),
              std::string::npos);
    // Covers the ways traffic can pair up: a command with reply and verdict, a reply nobody asked
    // for, dropped input, and a timeout with no tx line before it, whose command has to come from
    // the verdict's own cmd field. Key, port and health lines are mixed in, as they share the
    // timeline.
    Summary s = summarise(
        one_run({line_at(1, "info", "cat_wire dir=tx bytes=\"FA;\" n=3 seq=7"),
                 line_at(1.05, "info", "cat_wire dir=rx bytes=\"FA00014074000;\" n=14"),
                 line_at(1.06, "info", "cat_verdict verdict=valid ms=60"),
                 line_at(2, "info", "cat_wire dir=rx bytes=\"ID019;\" n=6"),
                 line_at(3, "warn", "cat_wire dir=dropped bytes=\"MENU\\\\x0D\\\\x0A\" n=6"),
                 line_at(4, "info", "cat_verdict verdict=timeout cmd=\"IF;\""),
                 line_at(5, "info", "rig_thread_key tx=true ok=true reason=request state=tx read=2 ms=35 check=cat"),
                 line_at(6, "info",
                         "serial_state reason=open baud=19200 format=8N1 flow=none dtr_set=0 dtr=-1 rts_set=1 "
                         "exclusive=true readback=false"),
                 line_at(7, "info",
                         "cat_health verdict=degraded exchanges=2 valid=1 invalid=0 timeouts=1 echoes=0 "
                         "dropped_bytes=6 last_good_age_ms=5940")},
                9),
        &cat);
    const std::string text = plain_report(s.get());
    // Two exchanges are the two verdict lines, valid and timeout. Unasked input came twice, 6
    // bytes each (ID019; and the dropped screen), yet the figure is 6 and not 12.
    EXPECT_NE(text.find("  radio control traffic recorded: 2 exchanges, 0 invalid, 1 timeouts, 6 bytes unsolicited; "
                        "see --cat\n"
                        "  Input that looks like terminal text arrived from the radio unasked (see\n"
                        "  --cat): a radio that falls into its terminal menu sends a screen like that.\n"
                        "  Health windows: 0 ok, 1 degraded, 0 failing.\n"),
              std::string::npos)
        << text;
    // An exchange is one row at the time of its sending, 1.000, though the reply and the verdict
    // came later. The dropped bytes lose one level of escaping: doubled backslashes in the log
    // print as single ones. Line states that are -1 or absent from the log print as "?". Here
    // tx=true is worded KEY-UP; AnUnkeyIsNeverCalledAKeyUp bars that word from the report made
    // without cat_mode.
    EXPECT_NE(text.find("      1.000  sent FA;  reply FA00014074000;  valid, 60 ms\n"
                        "      2.000  UNSOLICITED 6 bytes: ID019;\n"
                        "      3.000  >>> DROPPED 6 bytes the radio sent unasked: MENU\\x0D\\x0A\n"
                        "             This looks like terminal text (line breaks or a long run of it):\n"
                        "             the radio may have fallen into its terminal menu, which a CR or\n"
                        "             LF byte sent to it can do.\n"
                        "      4.000  sent IF;  reply (none)  timeout\n"
                        "      5.000  KEY-UP request: command ok, radio tx, 2 reads, 35 ms (key check cat)\n"
                        "      6.000  port lines (open): 19200 baud 8N1, flow none; DTR set 0 read ?, RTS set 1 read ?, "
                        "CTS ? DSR ? CD ?; port held exclusively; the lines cannot be read back, so these are what Zevra "
                        "set\n"
                        "      7.000  CAT health degraded: 2 asked, 1 valid, 0 invalid, 1 timeouts, 0 echoes, 6 bytes "
                        "dropped; last good reply 5940 ms ago\n"),
              std::string::npos)
        << text;
    const std::string j = json_report(s.get());
    // The field holds single backslashes, as in the plain report, and JSON doubles them. The hint
    // about terminal text, a paragraph in the plain report, is a plain true or false here.
    EXPECT_NE(j.find("{\"kind\":\"dropped\",\"run\":1,\"t\":3.000,\"bytes\":\"MENU\\\\x0D\\\\x0A\",\"n\":6,"
                     "\"looks_like_terminal_text\":true}"),
              std::string::npos)
        << j;
    // n counts the reply's bytes, not the command's: FA, eleven digits and the semicolon make 14.
    EXPECT_NE(j.find("{\"kind\":\"exchange\",\"run\":1,\"t\":1.000,\"verdict\":\"valid\",\"sent\":\"FA;\","
                     "\"bytes\":\"FA00014074000;\",\"n\":14,\"ms\":60}"),
              std::string::npos)
        << j;
}

namespace {

// The PROTOCOL section of a report, from its heading to the next section's.
std::string protocol_section(const std::string &text) {
    const size_t from = text.find("\nPROTOCOL (");
    // Searching from the section's own start keeps an earlier match from giving an end before the
    // beginning. The match starts at the newline that makes the blank line, so the cut section
    // ends with exactly one newline, as the expected texts do.
    const size_t to = text.find("\nMAIL, RELAY AND INTERNET", from);
    // When either heading is missing the whole report is returned, so the failed comparison prints
    // everything there is to see.
    return from == std::string::npos || to == std::string::npos ? text : text.substr(from, to - from);
}

}  // namespace

TEST(VezoveReports, ProtocolSectionSentences) {
    // Worked figures: a hold's start is its end less held_ms, so 40 s - 5 s gives 10:00:35. Levels
    // of 4 and -2 dB average 1. The wait begun at 7 s runs to the run's end at 200 s, hence 193 s.
    // In the mail case the handed-over message and outbox row 1 are one; rows 2 and 3 have no such
    // line and count on their own, which makes 3.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        std::string section;
    } cases[] = {
        {"messages without asks; a broadcast; holds of equal time in gate order",
         {line_at(1, "info", "Loaded persisted callsign: N0AAA"),
          line_at(5, "info", "tx_data_submit to=0CQCQCQ kind=TEXT len=5"),
          line_at(6, "info", "tx_data_submit to=N0BBB kind=TEXT len=5"),
          line_at(8, "info", "rx_station_recorded cs=N0BBB snr_db=4.0"),
          line_at(9, "info", "rx_station_recorded cs=N0BBB snr_db=-2.0"),
          line_at(10, "info", "rx_reply_heard_figure reporter=N0BBB ack=true kind=ack level=3 snr_db=9 class=strong"),
          line_at(20, "info", "tx_send_queue_hold gate=tune_hold state=end held_ms=5000 head_dst=N0BBB"),
          line_at(40, "info", "tx_send_queue_hold gate=mac_state state=end held_ms=5000")},
         "\nPROTOCOL (messages, asks for a turn, the send queue, acknowledgments)\n"
         "  Messages: 2 handed to the station to send; 1 acknowledged by the far\n"
         "    station; 0 failed; 0 canceled by the operator; 0 set aside to wait; 0\n"
         "    received for this station (0 acknowledgments sent).\n"
         "  Why messages waited in the send queue (time in all, how often, the longest):\n"
         "    5.0 s, 1 time, the longest 5.0 s (from 10:00:35 UTC): the station was busy\n"
         "      in another exchange\n"
         "    5.0 s, 1 time, the longest 5.0 s (from 10:00:15 UTC, a message to N0BBB):\n"
         "      a tune was under way\n"
         "  Stations this station exchanged with or heard (signal-to-noise in dB, on\n"
         "  Zevra's 3 kHz scale):\n"
         "    everyone (a broadcast): not heard; messages to it 1 (acknowledged 0), from\n"
         "      it 0.\n"
         "    N0BBB: heard 2 times, -2 to 4 dB (average 1), last at 10:00:09 UTC; it\n"
         "      says it hears this station at 9 to 9 dB (last 9 dB, strong); messages to\n"
         "      it 1 (acknowledged 1), from it 0.\n"},
        {"asks, answers, lapses with their lateness, turns given, retries; a station with nothing to tell",
         {line_at(5, "info", "tx_data_submit to=N0BBB kind=TEXT len=900"), line_at(6, "info", "tx_rts to=N0BBB"),
          line_at(6.5, "info", "tx_rts to=N0EEE"), line_at(7, "info", "tx_ask_refired to=N0BBB"),
          line_at(8, "info", "rx_cts from=N0BBB verdict=go"), line_at(9, "warn", "audio_keyup_late late_ms=120"),
          line_at(9.5, "warn", "tx_grant_lapsed to=N0BBB why=deadline late_ms=120"),
          line_at(12, "info", "rx_cts from=N0BBB verdict=wait"), line_at(15, "info", "tx_cts_wait_expired to=N0BBB"),
          line_at(20, "warn", "audio_keyup_late late_ms=340"),
          line_at(21, "warn", "tx_grant_lapsed to=N0BBB why=keyup_refused"), line_at(30, "info", "tx_cts to=N0CCC"),
          line_at(31, "info", "rts_answer_decision from=N0DDD answer=wait"),
          line_at(40, "info", "tx_wait_reply_timeout_retry_parked to=N0BBB"),
          line_at(41, "info", "tx_relay_request_broadcast to=N0BBB")},
         "\nPROTOCOL (messages, asks for a turn, the send queue, acknowledgments)\n"
         "  Messages: 1 handed to the station to send; 0 acknowledged by the far\n"
         "    station; 0 failed; 0 canceled by the operator; 0 set aside to wait; 0\n"
         "    received for this station (0 acknowledgments sent).\n"
         "  Asks for a turn to send a long message: 2 (1 asked again after a wait); the\n"
         "    other station said go 1 time, not now 1, and did not answer 1.\n"
         "  Turns that lapsed before this station could start: 2 (1 past the deadline, 1\n"
         "    refused at key-up, 0 because the channel was taken); the transmission was\n"
         "    ready 120 to 340 ms too late.\n"
         "  Turns this station gave other stations: 1 (and said not now 1 time).\n"
         "  No answer, tried again later: 1; asked other stations to carry a message: 1.\n"
         "  Stations this station exchanged with or heard (signal-to-noise in dB, on\n"
         "  Zevra's 3 kHz scale):\n"
         "    N0BBB: not heard; messages to it 1 (acknowledged 0), from it 0.\n"},
        {"cancels, an acknowledgment taken as another's end, a wait nothing ended",
         {line_at(5, "info", "tx_data_submit to=N0BBB kind=TEXT len=5"),
          line_at(6, "info", "tx_transmission_keyed to=N0BBB"),
          line_at(7, "info", "mac_decision state=IDLE next=WAIT_REPLY"),
          line_at(8, "info", "tx_send_queue_hold gate=mac_state state=begin head_dst=N0BBB"),
          line_at(9, "info", "mac_observe_ack_end from=N0BBB"), line_at(10, "info", "cmd_cancel_transmission"),
          line_at(11, "info", "tx_abort_no_inflight_match"), line_at(12, "info", "outbox_airing_orphan_reparked id=1")},
         "\nPROTOCOL (messages, asks for a turn, the send queue, acknowledgments)\n"
         "  Messages: 1 handed to the station to send; 0 acknowledged by the far\n"
         "    station; 0 failed; 0 canceled by the operator; 0 set aside to wait; 0\n"
         "    received for this station (0 acknowledgments sent).\n"
         "  Cancels by the operator: 1 (1 found nothing to cancel); messages put back in\n"
         "    the queue because nothing was under way for them: 1.\n"
         "  Acknowledgments heard but not matched to this station's own message: 1\n"
         "    (heard from the station it was waiting for, and taken as the end of\n"
         "    another exchange).\n"
         "  Longest wait for a reply that nothing ended: 193 s from 10:00:07 UTC (the\n"
         "    last exchange was with N0BBB); 1 message held behind it.\n"
         "  Stations this station exchanged with or heard (signal-to-noise in dB, on\n"
         "  Zevra's 3 kHz scale):\n"
         "    N0BBB: not heard; messages to it 1 (acknowledged 0), from it 0.\n"},
        {"mail arriving on every path; rows the station sends on its own beside one handed to it",
         {line_at(5, "info", "tx_data_submit to=N0BBB len=35 kind=MAIL"),
          line_at(6, "info", "outbox_state id=1 state=2 name=airing error=\"\" pkind=4"),
          line_at(9, "info", "outbox_state id=1 state=3 name=sent error=\"\" pkind=4"),
          line_at(20, "info", "mail_arrived via=rf id=1 from=N0BBB to=N0AAA subject=true body_len=20 att_n=0"),
          line_at(30, "info", "mail_arrived via=inet id=2 from=DL1XYZ to=N0AAA subject=false body_len=9 att_n=0"),
          line_at(40, "info", "mail_arrived via=net_orders id=3 from=N0CCC to=N0AAA subject=true body_len=4 att_n=0"),
          line_at(50, "info", "outbox_state id=2 state=2 name=airing error=\"\" pkind=4"),
          line_at(55, "info", "outbox_state id=2 state=3 name=sent error=\"\" pkind=4"),
          line_at(60, "info", "outbox_state id=3 state=2 name=airing error=\"\" pkind=10"),
          line_at(61, "info", "outbox_state id=3 state=3 name=sent error=\"\" pkind=10")},
         "\nPROTOCOL (messages, asks for a turn, the send queue, acknowledgments)\n"
         "  Messages: 3 handed to the station to send; 0 acknowledged by the far\n"
         "    station; 0 failed; 0 canceled by the operator; 0 set aside to wait; 3\n"
         "    received for this station (0 acknowledgments sent).\n"
         "  Stations this station exchanged with or heard (signal-to-noise in dB, on\n"
         "  Zevra's 3 kHz scale):\n"
         "    N0BBB: not heard; messages to it 1 (acknowledged 0), from it 0.\n"},
    };
    for (const auto &c : cases) {
        // All cases share a run end of 200 s; the wait that nothing ended is measured up to it, so
        // changing this number changes that expected text.
        Summary s = summarise(one_run(c.lines, 200));
        EXPECT_EQ(protocol_section(plain_report(s.get())), c.section) << c.name;
    }
}

// A message still in the outbox when the station stopped goes on the air again after the restart:
// one message, not two, and not the row of a message handed over meanwhile.
TEST(VezoveReports, ARowAiredAgainAfterARestartIsOneMessage) {
    // Row 7 airs in both runs, and the second run also hands over a new message just before row 7
    // airs again; that message is row 8. Counting row 7 once per run, or taking its second airing
    // for the new message, would each give 3 instead of 2.
    const std::string log =
        one_run({line_at(5, "info", "outbox_state id=7 state=2 name=airing error=\"\" pkind=4"),
                 line_at(9, "info", "outbox_state id=7 state=5 name=deferred error=\"\" pkind=4")},
                20) +
        one_run({line_at(4, "info", "tx_data_submit to=N0BBB len=12 kind=TEXT"),
                 line_at(5, "info", "outbox_state id=7 state=2 name=airing error=\"\" pkind=4"),
                 line_at(9, "info", "outbox_state id=7 state=3 name=sent error=\"\" pkind=4"),
                 line_at(12, "info", "outbox_state id=8 state=2 name=airing error=\"\" pkind=1")},
                20);
    // The temporary summary lives until the end of this full expression, and the report is copied
    // into json by then, so no pointer into it is left behind.
    const std::string json = json_report(summarise(log).get());
    EXPECT_NE(json.find("\"protocol\":{\"submitted\":2,"), std::string::npos) << json;
}

// The command that takes the radio off the air is an unkey wherever the report names it (a
// "key-up" reads as putting the radio on the air).
TEST(VezoveReports, AnUnkeyIsNeverCalledAKeyUp) {
    // The second case holds the word the report must not repeat: the fault line says detail=key_up
    // for a failed unkey. Only the unkey with reason=request counts among the unkey commands; the
    // one with reason=retry is told as sent by Zevra on its own.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        std::vector<std::string> said;
    } cases[] = {
        {"a plain start and stop: the shutdown's unkey",
         {line_at(3.9, "info",
                  "rig_thread_key tx=false ok=true confirmed=false state=not_read seq=0 reads=0 ms=0 reason=shutdown "
                  "check=n/a")},
         {"  Zevra sent the radio 1 unkey command on its own (safety, shutdown).\n",
          "         1  unkey sent on Zevra's own (safety: stuck radio, lost port, shutdown)\n"}},
        {"a transmission whose unkey failed and was refused",
         {line_at(2, "info", "rig_thread_key tx=true ok=true confirmed=true state=tx read=1 ms=20 reason=request"),
          line_at(9, "warn", "rig_thread_key tx=false ok=false confirmed=false state=tx read=1 ms=20 reason=request"),
          line_at(9.1, "warn", "hw_fault_event kind=cat_key_failed detail=key_up keyed=true"),
          line_at(9.5, "info", "rig_thread_key tx=false ok=true confirmed=true state=rx read=1 ms=20 reason=retry")},
         {"  Unkey commands: 1 (0 worked, 1 failed)\n",
          "  Unkey commands Zevra sent on its own: 1 (1 for another reason)\n",
          "  Key commands the radio did not take: 0 key-down, 1 unkey (a failed unkey can\n"
          "    leave the radio on the air)\n",
          "         1  unkey (transmit off)\n            of which 1 failed\n"}},
    };
    for (const auto &c : cases) {
        const std::string report = plain_report(summarise(one_run(c.lines, 20)).get());
        for (const std::string &part : c.said) EXPECT_NE(report.find(part), std::string::npos) << c.name << ": " << part << report;
        // Lowered in a copy, so that "Key-up" and "KEY-UP" are caught as well while the failure
        // message still shows the report as printed.
        std::string lower = report;
        // tolower is undefined for negative values other than EOF, which a plain char of 0x80 or
        // more can be; the cast rules that out.
        for (char &ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("key-up"), std::string::npos) << c.name << "\n" << report;
        EXPECT_EQ(lower.find("key up"), std::string::npos) << c.name << "\n" << report;
    }
}
