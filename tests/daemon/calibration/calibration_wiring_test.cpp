// The calibration runs' wiring to the loop: their attach installs their message handlers, the
// loop keeps their record, and detach takes the handlers back. (A frame heard reaches the offset watch from the MAC directly: tests/daemon/mac.)
#include <gtest/gtest.h>

#include <cstdint>

#include "daemon/calibration/calibration_wiring.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"

namespace {

constexpr uint32_t kRunMessages[] = {LOOP_MSG_TUNE_START, LOOP_MSG_TUNE_STOP, LOOP_MSG_SELFTEST_START,
                                     LOOP_MSG_SELFTEST_STOP, LOOP_MSG_SELFTEST_READINGS};

struct BareLoop {
    event_loop *loop = nullptr;
    BareLoop() {
        event_loop_config cfg{"W1AW", "FN31pr", 16, 16};
        loop = event_loop_create(&cfg);
    }
    ~BareLoop() { event_loop_destroy(loop); }
};

TEST(CalibrationWiring, AttachInstallsTheHandlersAndDetachTakesThemBack) {
    BareLoop b;
    ASSERT_NE(b.loop, nullptr);
    for (uint32_t type : kRunMessages) EXPECT_FALSE(event_loop_has_handler(b.loop, type)) << type;
    EXPECT_EQ(event_loop_record(b.loop, EL_RECORD_CALIBRATION), nullptr);

    ASSERT_TRUE(calibration_attach(b.loop));
    EXPECT_NE(event_loop_record(b.loop, EL_RECORD_CALIBRATION), nullptr);
    for (uint32_t type : kRunMessages) EXPECT_TRUE(event_loop_has_handler(b.loop, type)) << type;
    EXPECT_TRUE(calibration_attach(b.loop)) << "attaching again changes nothing";

    calibration_detach(b.loop);
    for (uint32_t type : kRunMessages) EXPECT_FALSE(event_loop_has_handler(b.loop, type)) << type;
    EXPECT_NE(event_loop_record(b.loop, EL_RECORD_CALIBRATION), nullptr) << "the record stays with the loop";
}

}  // namespace
