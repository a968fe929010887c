// About this build and the notice without a window: the "Last check" and telemetry "State" rows
// as tables, the two presses of "Delete kept recordings", the download page, the time the window
// counts as shown, when the notice still asks, and the text block's layout of its lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/client_state.h"
#include "client/models/release_model.h"
#include "client/windows/about_window.h"
#include "common/text.h"
#include "common/version.h"
#include "tests/client/window_record.h"

namespace about_window_test {

namespace {

// The row is built from parts: a zero time wins over everything else, the source is added only
// when it is named, and the error text only when the check failed. So the third case, ok with the
// error "stale", ends at "via mail" and the error is dropped.
TEST(AboutWindow, TheLastCheckRow) {
    struct Case {
        int64_t when;
        bool ok;
        const char *source, *error, *text;
    } cases[] = {
        {0, false, "", "", "never checked"},
        {1767225600, true, "", "", "2026-01-01 00:00 UTC, ok"},
        {1767225600, true, "mail", "stale", "2026-01-01 00:00 UTC, ok, via mail"},
        {1767225600, false, "inet", "timed out", "2026-01-01 00:00 UTC, FAILED, via inet - timed out"},
        {1767225600, false, "", "timed out", "2026-01-01 00:00 UTC, FAILED - timed out"},
        {1767225600, false, "inet", "", "2026-01-01 00:00 UTC, FAILED, via inet"},
    };
    for (const Case &c : cases) {
        cs_release r;
        r.last_check_utc = c.when;
        r.last_check_ok = c.ok;
        text_copy(r.last_check_source, sizeof r.last_check_source, c.source);
        text_copy(r.last_check_error, sizeof r.last_check_error, c.error);
        EXPECT_EQ(about_last_check_text(&r), c.text);
    }
}

// The row and the question treat an unfamiliar state differently. "paused" reads "Not used by this
// build" just as "exempt" does, yet the notice still asks; among known states only "off", "exempt"
// or an acknowledgement silences it.
TEST(AboutWindow, TheTelemetryStateRowAndWhenTheNoticeAsks) {
    struct Case {
        const char *state;
        bool acknowledged;
        const char *row;
        bool asks;
    } cases[] = {
        {"", false, "not known yet", false},
        {"on", false, "On", true},
        {"on", true, "On", false},
        {"off", false, "OFF: problem reports from this station will go unanswered", false},
        {"exempt", false, "Not used by this build", false},
        {"paused", false, "Not used by this build", true},
    };
    for (const Case &c : cases) {
        cs_release r;
        text_copy(r.telemetry_state, sizeof r.telemetry_state, c.state);
        // An empty state stands for a station that has not reported yet: the row says so and the
        // notice does not ask, even though it is unacknowledged.
        r.telemetry_known = c.state[0] != '\0';
        r.notice_acknowledged = c.acknowledged;
        EXPECT_STREQ(about_telemetry_state_text(&r), c.row) << c.state;
        EXPECT_EQ(release_notice_needs_answer(&r), c.asks) << c.state;
    }
}

TEST(AboutWindow, DeleteAsksFirstAndTheDownloadPage) {
    // The record is made with a null client_state, so the two-press state has to live in the
    // window's record alone.
    TestWindow about(about_window_make, about_window_free);
    vd_window *rec = about.get();
    EXPECT_FALSE(about_delete_asking(rec));
    EXPECT_FALSE(about_delete_press(rec));  // the first press asks
    EXPECT_TRUE(about_delete_asking(rec));
    EXPECT_TRUE(about_delete_press(rec));   // the second deletes
    EXPECT_FALSE(about_delete_asking(rec));
    EXPECT_FALSE(about_delete_press(rec));  // a third starts over
    EXPECT_TRUE(about_delete_press(rec));

    cs_release r;
    // With no page given by the station, the address falls back to the build's own update base
    // plus "/download/".
    EXPECT_EQ(about_download_page(&r), std::string(zevra_build_update_base_url()) + "/download/");
    text_copy(r.download_page_url, sizeof r.download_page_url, "https://example.org/get");
    EXPECT_EQ(about_download_page(&r), "https://example.org/get");
    client_state cs;
    // cs only borrows the local r, so the pointer is cleared again at the end of the test.
    cs.release = &r;
    EXPECT_FALSE(release_about_recently_drawn(&cs, 5000)) << "never drawn";
    r.about_drawn_ms = 4500;
    // Drawn at 4500, the window is 500 ms old at 5000 and still counts; at 5500 it is exactly 1000
    // ms old and no longer does.
    EXPECT_TRUE(release_about_recently_drawn(&cs, 5000));
    EXPECT_FALSE(release_about_recently_drawn(&cs, 5500)) << "a second after";
    cs.release = nullptr;
}

}  // namespace

}  // namespace about_window_test
