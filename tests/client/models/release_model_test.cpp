// The release, telemetry and report model through the client core's routes: the answers the
// release actions hand over by name, and the texts and preview layout of the report window.
#include "client/models/release_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"

#include "tests/client/models/model_fixture.h"

namespace release_model_test {
namespace {

using ReleaseModel = ModelTest;

TEST_F(ReleaseModel, StatusAndTelemetry) {
    release_model_apply_status(cs->release, "{\"build_version\":\"1.4.0\",\"update_available\":true,\"newest_version\":"
                                   "\"1.5.0\",\"last_ok_utc\":1767225600,\"install_fail_feedback\":\"queued\"}");
    // A reference to the live record, so the checks below see what each later call changes without
    // fetching it again.
    const cs_release &r = *cs->release;
    EXPECT_TRUE(r.status_held);
    EXPECT_STREQ(r.build_version, "1.4.0");
    EXPECT_STREQ(r.newest_version, "1.5.0");
    EXPECT_EQ(r.last_ok_utc, 1767225600);
    EXPECT_STREQ(r.install_fail_feedback, "queued");
    release_model_apply_telemetry(cs->release, "{\"telemetry_state\":\"on\",\"clips_kept\":2,\"report_seq\":4,"
                                      "\"report_state\":\"sent\"}");
    EXPECT_TRUE(r.telemetry_known);
    // The answer has no audio_ring_seconds. It reads as -1, which keeps "not told" apart from a
    // real 0.
    EXPECT_EQ(r.audio_ring_seconds, -1);
    EXPECT_EQ(r.clips_kept, 2);
    EXPECT_STREQ(r.report_state, "");  // no report sent: the state is never read
    release_model_apply_telemetry(cs->release, "{\"telemetry_state\":\"on\",\"audio_ring_seconds\":30}");
    EXPECT_EQ(r.audio_ring_seconds, 30);
    // Both fields are set by hand so that the checks after the answer show it clearing them.
    text_copy(cs->release->telemetry_error, sizeof cs->release->telemetry_error, "refused");
    cs->release->notice_page = 2;
    answer("cs_release_on_set_telemetry", "{\"telemetry_state\":\"off\"}");
    EXPECT_STREQ(r.telemetry_error, "");
    EXPECT_EQ(r.notice_page, 0);
    answer("cs_release_on_notice", "{\"text\":\"A test build.\",\"release_build\":false}");
    EXPECT_TRUE(r.prerelease_present);
    EXPECT_STREQ(r.prerelease_text, "A test build.");
}

TEST_F(ReleaseModel, ReportPreviewSavedAndFollowed) {
    // The second attachment has an empty part_id and is skipped, so two parts remain and audio
    // moves up to index 1.
    answer("cs_release_on_fb_preview",
           "{\"text\":\"note\\n===\",\"bytes\":9,\"attach_text\":\"x\",\"attachments\":[{\"part_id\":\"journal\","
           "\"ticked\":true,\"part_bytes\":100},{\"part_id\":\"\"},{\"part_id\":\"audio\"}]}");
    cs_release &r = *cs->release;
    EXPECT_TRUE(r.fb_preview_ready);
    EXPECT_EQ(r.fb_preview, "note\n===");
    EXPECT_EQ(r.fb_part_count, 2);
    EXPECT_STREQ(r.fb_parts[1].part_id, "audio");
    // Snapshot 7 becomes the report to follow, and its state is "sending" at once, before any
    // telemetry answer. The size is in units of 1024 * 1024: 3145728 bytes make 3.0 MB. Saving
    // also uses up the preview.
    answer("cs_release_on_fb_saved", "{\"type\":\"feedback_saved\",\"bytes\":9,\"snapshot\":7,\"audio_captures\":2,"
                                     "\"audio_bytes\":3145728}");
    EXPECT_STREQ(r.fb_saved_message, "Report saved (9 bytes of note). Radio audio attached: 2 captures, 3.0 MB.");
    EXPECT_STREQ(r.report_state, "sending");
    EXPECT_FALSE(r.fb_preview_ready);
    // Sequence 6 is below the snapshot 7, so this "sent" belongs to an earlier report and must not
    // end the wait. The next answer reaches 7, and its state and error are taken.
    release_model_apply_telemetry(cs->release, "{\"telemetry_state\":\"on\",\"report_seq\":6,\"report_state\":\"sent\"}");
    EXPECT_STREQ(r.report_state, "sending");
    release_model_apply_telemetry(cs->release,
           "{\"telemetry_state\":\"on\",\"report_seq\":7,\"report_state\":\"failed\",\"report_error\":\"no route\"}");
    EXPECT_STREQ(r.report_state, "failed");
    EXPECT_STREQ(r.report_error, "no route");
    // A mailed report has no snapshot to follow, so report_snapshot goes back to -1. The empty
    // message is replaced by a standard sentence.
    answer("cs_release_on_fb_saved", "{\"type\":\"feedback_mailed\",\"message\":\"\"}");
    EXPECT_STREQ(r.fb_saved_message, "Mailed to the project.");
    EXPECT_EQ(r.report_snapshot, -1);
}

TEST_F(ReleaseModel, HealthNoticeIsNotWeakened) {
    // The verdict with an empty id is not counted.
    answer("cs_release_on_health", "{\"verdicts\":[{\"id\":\"no_capture\"},{\"id\":\"\"}]}");
    cs_release &r = *cs->release;
    EXPECT_EQ(r.verdict_count, 1);
    EXPECT_EQ(r.notice_due, 1);
    // The second answer adds a verdict while the first notice is still due. The count follows to
    // 2, but the kind of notice must not change.
    answer("cs_release_on_health", "{\"verdicts\":[{\"id\":\"no_capture\"},{\"id\":\"clipping\"}]}");
    EXPECT_EQ(r.notice_due, 1);  // a pending raise stays a raise
    EXPECT_EQ(r.notice_due_count, 2);
}

TEST(ReleaseText, Words) {
    char buf[512];
    EXPECT_STREQ(rl_utc_text(0, buf, sizeof buf), "never");
    // 1767225600 s is the first second of 2026 in UTC. A time of 0 stands for no time at all and
    // reads "never".
    EXPECT_STREQ(rl_utc_text(1767225600, buf, sizeof buf), "2026-01-01 00:00 UTC");
    EXPECT_STREQ(rl_bytes_text(1, buf, sizeof buf), "1 byte");
    EXPECT_STREQ(rl_bytes_text(2, buf, sizeof buf), "2 bytes");
    // A rule line needs at least three characters, all of them the same.
    EXPECT_FALSE(rl_is_rule_line("==", 2));
    EXPECT_TRUE(rl_is_rule_line("===", 3));
    EXPECT_FALSE(rl_is_rule_line("=-=", 3));
    // The result is 1 for a report that was kept and 0 for one that was sent or for no report. A
    // null error is accepted in both of the latter cases.
    EXPECT_EQ(rl_report_outcome_text("kept", "", buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf).rfind("Not sent now: no answer.", 0), 0u) << buf;
    EXPECT_EQ(rl_report_outcome_text("sent", nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).rfind("Sent to https://", 0), 0u) << buf;
    EXPECT_EQ(rl_report_outcome_text("", nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(rl_fail_feedback_text("dropped", true, buf, sizeof buf),
                 "Telemetry is off, so no report of this failure was sent.");
    const bool a[RL_CHOICES] = {true, false, true, false, false, true, true};
    bool b[RL_CHOICES];
    std::memcpy(b, a, sizeof b);
    EXPECT_TRUE(rl_report_ask_same(a, b));
    b[4] = true;
    EXPECT_FALSE(rl_report_ask_same(a, b));
    // An empty note is refused with these choices, but the choice at index 3 alone, set in cat
    // below, is enough to send without one. When the last argument is false, even a written note
    // may not go.
    EXPECT_FALSE(rl_report_may_send("", a, true));
    EXPECT_TRUE(rl_report_may_send("it stops", a, true));
    EXPECT_FALSE(rl_report_may_send("it stops", a, false));
    bool cat[RL_CHOICES] = {false, false, false, true, false, false, false};
    EXPECT_TRUE(rl_report_may_send("", cat, true));
}

TEST(ReleaseText, PreviewLayout) {
    // Two leading blanks, then words of four letters: 100 characters in all.
    std::string line = "  ";
    while (line.size() < 100) line += "word ";
    // The cut leaves two blanks, 19 whole words and "wor". The line ends in a letter, so the last
    // row must reach character 100 exactly.
    line.resize(100);
    int starts[16], lengths[16], indents[16];
    // The three arrays run in parallel, one element for each row: where it starts in the text, how
    // many characters it shows and how far it is indented.
    const int n = rl_layout_lines(line.c_str(), 40, starts, lengths, indents, 16);
    ASSERT_GE(n, 3);
    EXPECT_EQ(starts[0], 0);
    EXPECT_LE(lengths[0], 40);
    EXPECT_EQ(indents[0], 0);
    for (int i = 1; i < n; i++) {
        // A continued row is indented by 4, so its text has 36 of the 40 columns. The blank at a
        // break belongs to neither row.
        EXPECT_LE(lengths[i], 36) << i;
        EXPECT_EQ(indents[i], 4) << i;
        EXPECT_NE(line[starts[i]], ' ') << i;
    }
    EXPECT_EQ(starts[n - 1] + lengths[n - 1], 100);
    // A word longer than the width is cut hard; blank lines and a closing line feed give empty lines.
    const std::string text = std::string(50, 'x') + "\n\nab\n";
    const int m = rl_layout_lines(text.c_str(), 40, starts, lengths, indents, 16);
    // The five rows are 40 and 10 of the x, the blank line, "ab", and the empty line after the
    // closing line feed.
    ASSERT_EQ(m, 5);
    EXPECT_EQ(lengths[0], 40);
    EXPECT_EQ(lengths[1], 10);
    EXPECT_EQ(lengths[2], 0);
    EXPECT_EQ(lengths[3], 2);
    EXPECT_EQ(lengths[4], 0);
    // A width of 7 is too narrow and gives no rows. In the next call there is room for 2 of the 5
    // rows, so the layout stops there and returns 2.
    EXPECT_EQ(rl_layout_lines("abc", 7, starts, lengths, indents, 16), 0);
    EXPECT_EQ(rl_layout_lines(text.c_str(), 40, starts, lengths, indents, 2), 2);
}

}  // namespace
}  // namespace release_model_test
