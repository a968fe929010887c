// Verdicts, one small log each: the exact sentence and score of every rule the logs trip, the
// protocol tracker's thresholds, the twelve-verdict bound and the after-traffic rewrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/vezove/vezove_harness.h"
#include "tools/vezove/verdicts.h"

namespace {

// One row of the table that EachRuleItsSentenceAndScore walks through. The row checks the first
// verdict alone, so a log may trip lower rules as well without failing.
struct VerdictCase {
    const char *name;
    // Held as a std::string because one row ends in 64 NUL bytes, which a C string would lose.
    std::string log;
    int score;  // of the first verdict; 0: no verdict at all
    // Compared in full, so a changed word, count or clock time in the sentence fails the row. It
    // stays empty in rows with score 0, where it is not read.
    std::string text;
};

// Builds one line for a key command: down tells key-down from key-up, ok whether it worked. A
// failed command is logged as a warning, a good one as info. The fields after ok are the same in
// each line, so the rows differ in time, direction and outcome alone.
std::string key(double t, bool down, bool ok) {
    return line_at(t, ok ? "info" : "warn",
                   std::string("rig_thread_key tx=") + (down ? "true" : "false") + " ok=" + (ok ? "true" : "false") +
                       " reason=request state=? read=1 ms=20 confirmed=true");
}

// Makes n lines with the same text, the first at t0 and the others step seconds apart. repeat(3,
// 10.5, 1, cancel) gives lines at 10.5, 11.5 and 12.5 s. Counting rules are tested by changing n
// alone.
std::vector<std::string> repeat(int n, double t0, double step, const std::string &text, const char *level = "info") {
    std::vector<std::string> lines;
    // Each time is worked out from t0 and not added up, so rounding errors do not build up over a
    // long list.
    for (int i = 0; i < n; i++) lines.push_back(line_at(t0 + i * step, level, text));
    return lines;
}

// Puts b after a just as it stands, with no sorting by time. Key lines at 10, 11 and 12 s joined
// with cancel lines at 10.5, 11.5 and 12.5 s give a list whose times step back once. Because a is
// taken by value, the caller's own list stays as it was.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The common ending of the two sentences about a wait for a reply that never ended by itself. It
// begins with a blank because it is added straight after the full stop of the sentence before it.
const char *k_fault_text =
    " This is a fault in Zevra, not the radio or the band. What you can do: stop and start Zevra, which clears the "
    "wait; send this log with a problem report.";

// Log times are seconds into the run, and the run starts at 10:00:00 UTC, so a line at 129 s reads
// as 10:02:09 in a sentence. The second argument of one_run is the second at which the run ends: a
// wait begun at 10 s in a run of 300 s lasts 290 s. Rows that leave it out make a run with no
// shutdown line, which is what the rows about unclean ends need.
std::vector<VerdictCase> cases() {
    // Used by the first two rows, with each cancel half a second after a key-down. Three failed
    // key-downs in a row score 95. In the second row the third key-down works, so the streak stops
    // at two, and the three cancels alone give the weaker verdict at 90.
    const std::string cancel = "audio_tx_keying_failed_abort reason=key_failed";
    // Many rows come in pairs around a limit: a wait of 119 s is quiet and 120 s is not, likewise
    // 2 and 3 lapses, holds of 59.9 and 60 s, 2 and 3 retries. In the 120 s row the line at 60 s
    // stays in WAIT_REPLY and does not restart the count, which runs from 10 to 130 s. A hold is
    // logged when it ends, so its start is worked back: 100 s less 60 s gives 10:00:40. Keep both
    // rows of a pair in step when a limit changes.
    return {
        {"three failed key-downs in a row",
         one_run(join({key(10, true, false), key(11, true, false), key(12, true, false)}, repeat(3, 10.5, 1, cancel)),
                 20),
         95,
         "Zevra could not key the radio: 3 key-down requests in a row failed, from 10:00:10 UTC to 10:00:12 UTC. "
         "Each transmission was canceled when the key command failed (3 canceled in all), so none of them went on "
         "the air."},
        {"two failed key-downs and three canceled",
         one_run(join({key(10, true, false), key(11, true, false), key(12, true, true), key(13, false, true)},
                      repeat(3, 10.5, 1, cancel)),
                 20),
         90, "Zevra canceled 3 transmissions because the radio would not take the key command."},
        {"a lost port and one reconnect",
         one_run({line_at(5, "warn", "hw_fault_event kind=cat_port_lost keyed=false"),
                  line_at(9, "info", "rig_device_reconnected device=/dev/ttyUSB0")},
                 20),
         75, "The radio's serial port was lost 1 time; Zevra reconnected 1 time."},
        {"a radio stuck keyed twice and freed once",
         one_run(join(repeat(2, 5, 10, "rig_ptt_stuck_detected", "warn"), {line_at(7, "info", "rig_ptt_recovered")}), 30),
         80, "The radio stayed keyed after 2 transmissions ended; Zevra unkeyed it again 1 time."},
        {"a sound device lost for good", one_run({line_at(5, "warn", "audio_device state=lost backend=alsa")}, 20), 88,
         "No working sound device at the end of the log: it was lost at 10:00:05 UTC and did not come back, so Zevra "
         "could neither hear nor transmit after that."},
        {"a sound device lost and back", one_run({line_at(5, "warn", "audio_device state=lost backend=alsa"),
                                                  line_at(9, "info", "audio_device state=back backend=alsa")},
                                                 20),
         60, "The sound device was lost 1 time and reopened 1 time."},
        {"the radio dropped off USB", one_run({line_at(5, "warn", "hw_fault_event kind=usb_cat_gone keyed=false")}, 20),
         85,
         "The radio dropped off the computer's USB connection 1 time (at 10:00:05 UTC): its serial port and sound "
         "card vanished together and the computer reset the connection. Check the USB cable, any hub and the radio's "
         "USB power setting."},
        {"the serial port opened late at start-up",
         one_run({line_at(1, "error", "rig_boot_open_failed port=/dev/ttyUSB0"),
                  line_at(4, "info", "rig_serial_open dev=/dev/ttyUSB0 baud=19200")},
                 20),
         33,
         "The radio's serial port could not be opened when Zevra started; it opened 3.0 s later, before the first "
         "message, so no message was held up by it."},
        {"a run that could not start",
         one_run({line_at(1, "error", "run_stopping reason=start_failed failed=audio")}, 2), 85,
         "Run 1 could not start: a part of Zevra did not start (audio)."},
        {"a full decoder queue", one_run({line_at(5, "error", "rx_decoder_queue_full ch=ANN0")}, 20), 68,
         "This computer could not keep up with the receiver: the decoder queue was full 1 time and received audio "
         "was thrown away."},
        {"an unnamed warning", one_run({line_at(5, "warn", "some_unknown_warning port=3")}, 20), 32,
         "1 warning or error line the summary has no name for (see \"other\")."},
        {"a run that is not the last without its end marker",
         one_run({line_at(5, "info", "log_file_open path=x")}) + one_run({}, 10), 50,
         "Run 1 stopped without a clean shutdown (the log has no shutdown line): the program was closed hard, "
         "crashed, or the computer lost power."},
        {"the last run without its end marker", one_run({line_at(5, "info", "log_file_open path=x")}), 0, ""},
        {"NUL padding after the last run", one_run({line_at(5, "info", "log_file_open path=x")}) + std::string(64, '\0'),
         55,
         "Run 1 has no shutdown line and the log file ends in blank padding: the computer lost power or the program "
         "crashed while it was running."},
        {"a cut last line", one_run({line_at(5, "info", "log_file_open path=x")}) + "[6.000] [info ] [gen", 55,
         "Run 1 stopped without a clean shutdown (the log has no shutdown line): the program was closed hard, "
         "crashed, or the computer lost power."},
        {"a wait of 119 s",
         one_run({line_at(10, "info", "mac_decision state=IDLE next=WAIT_REPLY"),
                  line_at(129, "info", "mac_decision state=WAIT_REPLY next=IDLE")},
                 200),
         0, ""},
        {"a wait of 120 s",
         one_run({line_at(10, "info", "mac_decision state=IDLE next=WAIT_REPLY"),
                  line_at(60, "info", "mac_decision state=WAIT_REPLY next=WAIT_REPLY"),
                  line_at(130, "info", "mac_decision state=WAIT_REPLY next=IDLE")},
                 200),
         74,
         std::string("This station stopped sending at 10:00:10 UTC (10 s into the run) and sent nothing after that: it "
                     "stayed waiting for a reply for 120 s, with no exchange of its own under way.") +
             k_fault_text},
        {"a wait the run end ended, with messages held behind it",
         one_run({line_at(10, "info", "mac_decision state=IDLE next=WAIT_REPLY"),
                  line_at(20, "info", "tx_send_queue_hold gate=mac_state state=begin head_dst=N0BBB"),
                  line_at(50, "info", "tx_send_queue_hold gate=mac_state state=end held_ms=30000 head_dst=N0BBB"),
                  line_at(300, "info", "log_file_open path=x")},
                 300),
         97,
         std::string("This station stopped sending at 10:00:10 UTC (10 s into the run) and sent nothing after that: it "
                     "stayed waiting for a reply for 290 s, until the run ended, with no exchange of its own under "
                     "way. 1 message waited behind it (the longest for 30 s).") +
             k_fault_text},
        {"a lapse loop of 2", one_run(repeat(2, 10, 10, "tx_grant_lapsed to=N0BBB why=deadline late_ms=120", "warn"), 60),
         0, ""},
        {"a lapse loop of 3", one_run(repeat(3, 10, 10, "tx_grant_lapsed to=N0BBB why=deadline late_ms=120", "warn"), 60),
         96,
         "A long message never went out: N0BBB said go to this station's request to send it 3 times in a row, "
         "between 10:00:10 UTC (10 s into the run) and 10:00:30 UTC (30 s into the run), and every time this station "
         "could not start in time (its transmission was ready 120 ms after the latest moment the turn allowed), so "
         "the turn lapsed and it asked again. It was still going when the run ended. Short messages need no turn and "
         "are not held by this. What you can do: cancel the long message and send it as shorter ones; close other "
         "programs, since this computer looks too slow to prepare a long transmission in time; send this log with a "
         "problem report."},
        {"a hold of 59.9 s",
         one_run({line_at(100, "info", "tx_send_queue_hold gate=peer_busy state=end held_ms=59900 head_dst=N0BBB")},
                 200),
         0, ""},
        {"a hold of 60 s",
         one_run({line_at(100, "info", "tx_send_queue_hold gate=peer_busy state=end held_ms=60000 head_dst=N0BBB")},
                 200),
         58, "A message waited 60 s in the send queue because the addressee was busy (from 10:00:40 UTC, a message to N0BBB)."},
        {"two retries", one_run(repeat(2, 10, 10, "tx_wait_reply_timeout_retry_parked to=N0BBB"), 60), 0, ""},
        {"three retries", one_run(repeat(3, 10, 10, "tx_wait_reply_timeout_retry_parked to=N0BBB"), 60), 42,
         "3 transmissions got no answer, so Zevra tried again later: the far station did not decode them (too weak "
         "there, out of range, or not listening). That is the protocol working as designed on a path it cannot use. "
         "Stronger signals (more power, a better antenna) or another time of day help."},
        {"three retries and a relay request for a row that ended delivered by net control",
         one_run(join(join({line_at(5, "info", "tx_data_submit to=N0CCC len=35 kind=MAIL"),
                            line_at(8, "info", "outbox_state id=1 state=2 name=airing error=\"\" pkind=4")},
                           repeat(3, 10, 10, "tx_wait_reply_timeout_retry_parked window_ms=5000 to=N0CCC")),
                      {line_at(45, "info", "tx_relay_request_broadcast to=N0CCC crc16=0xf9b5 origin=first"),
                       line_at(60, "info", "outbox_state id=1 state=5 name=deferred error=\"no relay volunteered "
                                           "yet; asking again after a growing wait\" pkind=4"),
                       line_at(70, "info", "outbox_state id=1 state=9 name=held error=\"held by net control N0AAA\" "
                                           "pkind=4"),
                       line_at(150, "info", "outbox_state id=1 state=3 name=sent error=\"delivered to its recipient "
                                            "by net control N0AAA\" pkind=4")}),
                 200),
         0, ""},
        {"three retries for a row that failed, three for one delivered: the failure first",
         one_run(join(join(join({line_at(5, "info", "outbox_state id=1 state=2 name=airing error=\"\" pkind=1")},
                                repeat(3, 10, 5, "tx_wait_reply_timeout_retry_parked to=N0BBB")),
                           {line_at(30, "info", "outbox_state id=1 state=4 name=failed error=\"no answer\" pkind=1"),
                            line_at(40, "info", "outbox_state id=2 state=2 name=airing error=\"\" pkind=1")}),
                      join(repeat(3, 45, 5, "tx_wait_reply_timeout_retry_parked to=N0CCC"),
                           {line_at(70, "info", "outbox_state id=2 state=3 name=sent error=\"\" pkind=1")})),
                 200),
         50,
         "1 message handed to the station to send failed; the last at 10:00:30 UTC (30 s into the run), with the "
         "station's reason: \"no answer\"."},
        {"three retries for a row set aside, three for one delivered",
         one_run(join(join(join({line_at(5, "info", "outbox_state id=1 state=2 name=airing error=\"\" pkind=1")},
                                repeat(3, 10, 5, "tx_wait_reply_timeout_retry_parked to=N0BBB")),
                           {line_at(30, "info", "outbox_state id=1 state=5 name=deferred error=\"later\" pkind=1"),
                            line_at(40, "info", "outbox_state id=2 state=2 name=airing error=\"\" pkind=1")}),
                      join(repeat(3, 45, 5, "tx_wait_reply_timeout_retry_parked to=N0CCC"),
                           {line_at(70, "info", "outbox_state id=2 state=3 name=sent error=\"\" pkind=1")})),
                 200),
         42,
         "3 transmissions got no answer, so Zevra tried again later: the far station did not decode them (too weak "
         "there, out of range, or not listening). That is the protocol working as designed on a path it cannot use. "
         "Stronger signals (more power, a better antenna) or another time of day help."},
        {"relay requests without a retry", one_run(repeat(2, 10, 10, "tx_relay_request_broadcast to=N0BBB"), 60), 42,
         "Transmissions got no answer, so Zevra asked other stations to carry the message more than once: the far "
         "station did not decode them (too weak there, out of range, or not listening). That is the protocol working "
         "as designed on a path it cannot use. Stronger signals (more power, a better antenna) or another time of "
         "day help."},
        // The far station heard a long message's bulk frames but missed some, and said so (DNAK): an
        // answer, not silence; on the null sound backend the air was the simulated one.
        {"DNAKs heard for a row set aside, on the simulated air",
         one_run({line_at(1, "info", "audio_device state=opened reason=start backend=null capture=default"),
                  line_at(5, "info", "outbox_state id=1 state=2 name=airing error=\"\" pkind=1"),
                  line_at(20, "info", "rx_reply_heard_figure reporter=N0BBB ack=false kind=dnak level=2 snr_db=3"),
                  line_at(30, "info", "rx_reply_heard_figure reporter=N0BBB ack=false kind=dnak level=2 snr_db=3"),
                  line_at(31, "info", "tx_relay_request_broadcast to=N0BBB crc16=0xa93d bulk=true"),
                  line_at(33, "info", "outbox_state id=1 state=5 name=deferred error=\"no relay\" pkind=1")},
                 60),
         55,
         "A long message to N0BBB did not get through: N0BBB answered 2 of its bulk transmissions with a DNAK (it "
         "heard the message but missed some of its bulk frames, and asked for them again), so Zevra asked other "
         "stations to carry it once. The path from this station to N0BBB is too weak for bulk frames. This station "
         "ran on the null sound backend, so its air was the simulated one of zevra-air-hub: the hub's noise, fading "
         "and link levels made the path this weak, not the band."},
        {"DNAKs heard for a row delivered after them", 
         one_run({line_at(5, "info", "outbox_state id=1 state=2 name=airing error=\"\" pkind=1"),
                  line_at(20, "info", "rx_reply_heard_figure reporter=N0BBB ack=false kind=dnak level=2 snr_db=3"),
                  line_at(30, "info", "rx_reply_heard_figure reporter=N0BBB ack=true kind=ack level=2 snr_db=3"),
                  line_at(31, "info", "outbox_state id=1 state=3 name=sent error=\"\" pkind=1")},
                 60),
         0, ""},
        // This station asked again (DNAK) each time it missed bulk frames of the peer's message.
        {"DNAKs sent and the message never whole",
         one_run({line_at(10, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(11, "info", "rx_opener from=N0AAA to=N0BBB frames=2 cap=0 passive=false"),
                  line_at(12, "info", "rx_station_recorded cs=N0AAA snr_db=-0.5 via=bulk"),
                  line_at(20, "info", "tx_reply_cts to=N0AAA reply=dnak frames=2 unit=bulk level=2"),
                  line_at(22, "info", "rx_opener from=N0AAA to=N0BBB frames=2 cap=0 passive=false"),
                  line_at(30, "info", "tx_reply_cts to=N0AAA reply=dnak frames=2 unit=bulk level=2"),
                  line_at(40, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(41, "info", "rx_opener from=N0AAA to=N0BBB frames=2 cap=0 passive=false"),
                  line_at(50, "info", "tx_reply_cts to=N0AAA reply=dnak frames=2 unit=bulk level=2")},
                 60),
         72,
         "N0AAA's long message never came whole: 3 times, between 10:00:20 UTC (20 s into the run) and 10:00:50 UTC "
         "(50 s into the run), this station heard its bulk frames but missed some of them and asked for them again "
         "(DNAK), and the message was not completed. N0AAA's signal is too weak here for bulk frames (its frames "
         "came in at -0.5 to -0.5 dB). Stronger signals (more power, a better antenna) or another time of day help."},
        {"DNAKs sent, then the message came whole",
         one_run({line_at(20, "info", "tx_reply_cts to=N0AAA reply=dnak frames=2 unit=bulk level=2"),
                  line_at(30, "info", "tx_reply_cts to=N0AAA reply=dnak frames=2 unit=bulk level=2"),
                  line_at(40, "info", "rx_message_delivered from=N0AAA len=1200")},
                 60),
         0, ""},
        // Go-aheads followed by the start of the peer's message were used; a CTS for no frames is a
        // "not now", no go-ahead; three go-aheads nobody used are.
        {"go-aheads each followed by the peer's opener, and a not-now",
         one_run({line_at(10, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(11, "info", "rx_opener from=N0AAA to=N0BBB frames=2 passive=false"),
                  line_at(20, "info", "tx_cts to=N0AAA frames=0 unit=bulk"),
                  line_at(30, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(31, "info", "rx_opener from=N0AAA to=N0BBB frames=2 passive=false"),
                  line_at(40, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(41, "info", "rx_opener from=N0AAA to=N0BBB frames=2 passive=false")},
                 60),
         0, ""},
        {"three go-aheads unused",
         one_run({line_at(10, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(20, "info", "tx_cts to=N0AAA frames=0 unit=bulk"),
                  line_at(30, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(40, "info", "tx_cts to=N0AAA frames=2 unit=bulk"),
                  line_at(41, "info", "rx_opener from=N0CCC to=N0DDD frames=2 passive=true")},
                 60),
         70,
         "N0AAA asked this station for a turn to send a long message, and 3 go-aheads in a row, between 10:00:10 UTC "
         "(10 s into the run) and 10:00:40 UTC (40 s into the run), went unused: this station heard no start of the "
         "message after any of them (N0AAA's own log says why; a go-ahead it did not hear, or a computer too slow to "
         "prepare the transmission in time, are causes). Each go-ahead held this station's own sending for a few "
         "seconds."},
        {"one acknowledgment taken as the end of another exchange",
         one_run({line_at(5, "info", "tx_transmission_keyed to=N0BBB"),
                  line_at(6, "info", "mac_decision state=IDLE next=WAIT_REPLY"),
                  line_at(8, "info", "mac_observe_ack_end from=N0BBB"),
                  line_at(9, "info", "mac_decision state=WAIT_REPLY next=IDLE")},
                 20),
         78,
         "1 acknowledgment for this station's own message was heard but taken as the end of another station's "
         "exchange (a fault in Zevra): the message may show as not delivered though it was."},
        {"late clock ticks after the last message moved",
         one_run({line_at(5, "info", "tx_data_submit to=N0BBB kind=TEXT len=12"),
                  line_at(6, "info", "outbox_state id=1 name=sent"), line_at(100, "warn", "timer_tick_late gap_ms=1200"),
                  line_at(110, "warn", "timer_tick_late gap_ms=1500"), line_at(120, "warn", "timer_tick_late gap_ms=1300")},
                 200),
         31,
         "After the last message of the run had moved (at 10:00:06 UTC), with nothing left to send: The program's "
         "clock tick ran late 3 times, worst by 1.5 s at 10:01:50 UTC: the computer was busy or paused."},
    };
}

}  // namespace

// Some rows check that a good ending silences a rule: retries, relay requests or DNAKs for a
// message delivered later give no verdict. Others check what counts towards a streak. In the row
// with three unused go-aheads, those at 10, 30 and 40 s count, the one for 0 frames at 20 s
// neither counts nor breaks the streak, and the opener at 41 s belongs to two other stations, so
// it does not use up the last one.
TEST(VezoveVerdicts, EachRuleItsSentenceAndScore) {
    // The table is built once, and the range-for keeps the returned vector alive until the loop
    // ends, so the reference c stays valid.
    for (const VerdictCase &c : cases()) {
        // Each row gets a summary of its own, so no count or verdict carries over from the row
        // before.
        Summary s = summarise(c.log);
        if (c.score == 0) {
            // A score of 0 asks for silence from all rules, not just the one the row is named
            // after. On failure the message shows the unwanted sentence; the test on the count
            // keeps it from reading a verdict that is not there.
            EXPECT_EQ(s->verdict_count, 0) << c.name << ": " << (s->verdict_count ? s->verdicts[0].text : "");
            continue;
        }
        // Guards the read of verdicts[0]. A failed ASSERT leaves the whole test, so the rows after
        // this one are not run; the EXPECT checks let the loop go on.
        ASSERT_GE(s->verdict_count, 1) << c.name;
        // The first verdict is the one with the highest score, so this also fixes the ranking
        // between rules. In the row with one failed message and one delivered after three retries,
        // the failure at 50 must come first, ahead of the 42 that unanswered transmissions score.
        EXPECT_EQ(s->verdicts[0].score, c.score) << c.name;
        EXPECT_EQ(s->verdicts[0].text, c.text) << c.name;
    }
}

TEST(VezoveVerdicts, UnnamedWarningShowsInOther) {
    // Two kinds of unknown line: one that starts with an event name and has a field, and one in
    // free words with a number in the middle.
    Summary s = summarise(one_run({line_at(5, "warn", "some_unknown_warning port=3"),
                                   line_at(6, "error", "Something went 7 ways wrong")},
                                  20));
    const std::string text = plain_report(s.get());
    // The newlines on both sides make sure that the heading stands on a line of its own.
    EXPECT_NE(text.find("\nOTHER (warnings and errors the summary has no name for)\n"), std::string::npos) << text;
    // An event is grouped by its name; port=3 is not part of the group, so the same warning with
    // another port would be counted with it.
    EXPECT_NE(text.find("  1 x some_unknown_warning (first at 10:00:05 UTC)\n"), std::string::npos) << text;
    // In free text the number is replaced by #, so lines that differ only in that number fall into
    // one group.
    EXPECT_NE(text.find("  1 x Something went # ways wrong (first at 10:00:06 UTC)\n"), std::string::npos) << text;
    // The same warning also has an entry with its time, and there its field is kept, on a
    // continuation line indented by six blanks.
    EXPECT_NE(text.find("  10:00:05 UTC (5.0 s): Not in the summary's table: some_unknown_warning\n      port=3\n"),
              std::string::npos)
        << text;
}

// Checks that the list keeps the twelve best verdicts in falling order of score, whatever order
// they are added in, and that a full list drops its lowest entry for a better one.
TEST(VezoveVerdicts, ThirteenCandidatesKeepTwelve) {
    Summary s = summarise("");
    // 7 and 13 share no factor, so (i * 7) % 13 takes each value from 0 to 12 once and the scores
    // 40 to 52 each come once, out of order: 40, 47, 41, 48 and so on up to 52 and then 46. By the
    // time 46 comes the list is full, and it has to push out 40.
    for (int i = 0; i < 13; i++) ls_add_verdict(s.get(), 40 + (i * 7) % 13, 0, 0, 0, 0, "v%d", 40 + (i * 7) % 13);
    ASSERT_EQ(s->verdict_count, 12);
    // Runs from 52 down to 41; 40 is the score that is missing.
    for (int i = 0; i < 12; i++) EXPECT_EQ(s->verdicts[i].score, 52 - i);
    // One that would come after all twelve is not kept; equal scores keep their order.
    EXPECT_EQ(ls_add_verdict(s.get(), 40, 0, 0, 0, 0, "late"), nullptr);
    // Goes in behind the first 52 and not ahead of it. The list is full again, so 41 falls off the
    // end and 42 becomes the last score, as the check on entry 11 shows.
    ls_add_verdict(s.get(), 52, 0, 0, 0, 0, "second 52");
    EXPECT_STREQ(s->verdicts[0].text, "v52");
    EXPECT_STREQ(s->verdicts[1].text, "second 52");
    EXPECT_EQ(s->verdicts[11].score, 42);
}

// The summary that summarise returns already holds its verdict, so the call to ls_finish below is
// a repeat. It must not work out the rules again and add the same sentence a second time.
TEST(VezoveVerdicts, FinishingTwiceAddsNothing) {
    Summary s = summarise(one_run({line_at(5, "error", "rx_decoder_queue_full ch=ANN0")}, 20));
    ASSERT_EQ(s->verdict_count, 1);
    ls_finish(s.get());
    EXPECT_EQ(s->verdict_count, 1);
}

// The expected sentence is built from the log's numbers: the fault at 110 s reads as 10:01:50 UTC,
// and since_key_ms=3500 is 3.5 s, which is rounded to "up to 4 s". The keyed flag comes from the
// first fault alone; the lost port has keyed=false and does not clear it.
TEST(VezoveVerdicts, KeyedFaultEpisodeIsTheMainVerdict) {
    // A timeout while keyed, then the port lost 100 s later: one serious, keyed episode; a port
    // back 150 s after the last fault is too late to join it.
    Summary s = summarise(one_run({line_at(10, "warn", "hw_fault_event kind=cat_timeout keyed=true since_key_ms=3500"),
                                   line_at(110, "warn", "hw_fault_event kind=cat_port_lost keyed=false"),
                                   line_at(260, "info", "hw_fault_event kind=cat_reopened keyed=false")},
                                  300));
    // The two faults, 100 s apart, must have been joined, or there would be two episodes here.
    // ASSERT is used because the next lines read episodes[0].
    ASSERT_EQ(s->episode_count, 1);
    EXPECT_TRUE(s->episodes[0].keyed);
    // -1 means that no return of the port was recorded for this episode, although the log has a
    // cat_reopened line at 260 s.
    EXPECT_DOUBLE_EQ(s->episodes[0].t_port_back, -1);
    ASSERT_GE(s->verdict_count, 1);
    // 100 is higher than the score of any row in the table above, so a keyed fault comes ahead of
    // those rules.
    EXPECT_EQ(s->verdicts[0].score, 100);
    EXPECT_STREQ(s->verdicts[0].text,
                 "The radio's serial port stopped answering at 10:00:10 UTC while the radio was keyed "
                 "(transmitting); the port was lost at 10:01:50 UTC. Zevra counted the radio as keyed for up to 4 s "
                 "while it could not reach it.");
    EXPECT_EQ(s->verdicts[0].line, 2);
    // Timeouts that are not keyed make an episode that is not serious and is dropped.
    Summary quiet = summarise(one_run({line_at(10, "warn", "hw_fault_event kind=cat_timeout keyed=false")}, 20));
    EXPECT_EQ(quiet->episode_count, 0);
}

// Lines of the same kind that follow closely become one note with a count, and a long gap starts a
// new note. The number of notes for one kind in a run is limited, so a warning that keeps coming
// back cannot fill the summary.
TEST(VezoveVerdicts, NotesFoldRepeatsIntoSpells) {
    // A late tick every 10 s for 5 minutes is one note of 31 lines.
    Summary ticks = summarise(one_run(repeat(31, 10, 10, "timer_tick_late gap_ms=300", "warn"), 400));
    ASSERT_EQ(ticks->note_count, 1);
    // The ticks run from 10 to 310 s: 300 s in steps of 10 s make 31 lines, since both ends count.
    EXPECT_EQ(ticks->notes[0].count, 31u);
    // A warning every 40 s for an hour, three hours of quiet, then again: a second note; after
    // three notes in one run the third takes every later spell and is marked recurring.
    std::vector<std::string> lines = repeat(91, 10, 40, "tx_send_queue_full", "warn");
    lines = join(lines, repeat(5, 14000, 40, "tx_send_queue_full", "warn"));
    // This log ends its first spell at 3610 s and starts the next at 14000 s. The run end of 30000
    // s lies after all the lines, also those added further down, so both logs can use it.
    Summary spells = summarise(one_run(lines, 30000));
    ASSERT_EQ(spells->note_count, 2);
    // The five lines from 14000 s on are counted afresh and not added to the 91 before them.
    EXPECT_EQ(spells->notes[1].count, 5u);
    // The list grows in place, so the next log is the one above with two more spells. The quiet
    // before 20000 s lasts 5840 s and that before 26000 s 5960 s, each long enough to end a spell.
    lines = join(lines, repeat(2, 20000, 40, "tx_send_queue_full", "warn"));
    lines = join(lines, repeat(2, 26000, 40, "tx_send_queue_full", "warn"));
    Summary more = summarise(one_run(lines, 30000));
    // Four spells but three notes, because the last two share one.
    ASSERT_EQ(more->note_count, 3);
    EXPECT_TRUE(more->notes[2].recurring);
    // Two lines from the spell at 20000 s and two from the one at 26000 s.
    EXPECT_EQ(more->notes[2].count, 4u);
}
