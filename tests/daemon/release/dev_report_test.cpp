// The development report's refusals without a daemon: a send is judged against the preview it
// follows (its ticks, its sizes, its age).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/release/dev_report.h"

namespace {

// A preview is built first, then sends are tried against it with one thing changed at a time: the
// ticks, the expected size or the clock. Since the report has no daemon, even an accepted send
// ends in an error, so the error text tells a refused send (kWrong) from one that passed the
// checks (kNoPost). The preview has to come first because the report remembers it as the measure
// for later sends.
constexpr char kWrong[] = "the attachments are not the ones that were shown; ask for the preview again";
constexpr char kNoPost[] = "the upload could not be started";  // past every check: no daemon to post to

// Returns the attachment size the preview announces, or -1 if it names none. The number is read
// before the builder is freed, as the finished text belongs to the builder.
int64_t preview(dev_report *r, const bool ticks[DEV_TICKS]) {
    json_builder b;
    json_builder_create(&b, 65536);
    json_builder_object_start(&b);
    dev_report_preview(r, ticks, nullptr, nullptr, &b);
    json_builder_object_end(&b);
    const int64_t bytes = json_get_int64(json_builder_finish(&b), "attach_bytes", -1);
    json_builder_free(&b);
    return bytes;
}

TEST(DevReport, ASendFollowsThePreviewItWasShown) {
    unsetenv("MULTI_LOOPBACK_ADDR");
    dev_report *r = dev_report_create(nullptr);
    ASSERT_NE(r, nullptr);
    const bool ticks[DEV_TICKS] = {false, true, true, true, false, false};
    const int64_t bytes = preview(r, ticks);
    ASSERT_GT(bytes, 0);
    EXPECT_NE(dev_report_shown_text(r).find("=== Device and platform ===\nplatform: linux-"),
              std::string::npos);
    const int64_t at = platform_wall_ms() / 1000;
    bool other[DEV_TICKS];
    std::copy(ticks, ticks + DEV_TICKS, other);
    other[DEV_TICK_DEVICE_INFO] = false;
    struct Case {
        const char *name;
        int64_t now_s;
        const bool *ticks;
        int64_t expect;
        const char *error;
    } cases[] = {
        {"other ticks", at, other, bytes, kWrong},       {"other size", at, ticks, bytes + 1, kWrong},
        {"901 s later", at + 901, ticks, bytes, kWrong}, {"900 s later", at + 900, ticks, bytes, kNoPost},
        {"as shown", at, ticks, bytes, kNoPost},
    };
    // The age limit is inclusive: a send 900 s after the preview still passes, one at 901 s does
    // not.
    for (const Case &c : cases) {
        char error[300] = "";
        int n = -1;
        EXPECT_FALSE(dev_report_send_at(r, c.now_s, "note", c.ticks, c.expect, nullptr, nullptr, &n, error,
                                        sizeof error))
            << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
    }
    // Without the preview's sizes the report builds its attachments itself and goes at once.
    char error[300] = "";
    int n = -1;
    // An expected size of -1 switches the comparison off, so the changed ticks and an age of 5000
    // s, each beyond what a compared send may have, do not matter here.
    EXPECT_FALSE(
        dev_report_send_at(r, at + 5000, "note", other, -1, nullptr, nullptr, &n, error, sizeof error));
    EXPECT_STREQ(error, kNoPost);
    dev_report_destroy(r);
}

}  // namespace
