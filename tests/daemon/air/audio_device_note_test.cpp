// The sound device's state as the loop keeps it, on a real loop (not running: the test hands the
// state in with its own times): gone holds transmissions at once, back releases them after a
// release listen, each change logged once; and the interface that keys the radio from the audio.
#include <gtest/gtest.h>

#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

// Each test builds its own loop, feeds one note function repeated and changed states, then checks
// both the flag the loop reports and the events logged. Log capture starts before the loop exists,
// and the event counts are taken over the whole sequence, so a repeat that logged again would show
// up as an extra event.
TEST(AudioDeviceNote, GoneHoldsAndBackReleasesAfterAListen) {
    log_events_start();
    TestTempDir dir{"zevra-audio-note"};
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 0);
    ASSERT_NE(sm, nullptr);
    event_loop_config cfg{"K1ABC", "FN42", 0, 0};
    event_loop *loop = event_loop_create(&cfg);
    ASSERT_NE(loop, nullptr);
    event_loop_set_station_manager(loop, sm);
    mac_attach(loop);
    calibration_attach(loop);
    nets_handlers_install(loop);

    // A new loop takes the device as present, so this first note is not a change.
    air_audio_device_note(loop, false, 10000);
    EXPECT_TRUE(log_events_named("tx_held_no_audio").empty()) << "no change, nothing logged";
    air_audio_device_note(loop, true, 10000);
    // The same state a second later must add no event; the count of two below covers it.
    air_audio_device_note(loop, true, 11000);
    EXPECT_TRUE(event_loop_audio_gone(loop));
    air_audio_device_note(loop, false, 12000);
    EXPECT_FALSE(event_loop_audio_gone(loop));
    const auto events = log_events_named("tx_held_no_audio");
    // Four notes, two changes: gone at 10000, back at 12000. ASSERT stops here on a wrong count,
    // before the indexing below could run past the end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(log_event_field(events[0], "on"), "true");
    EXPECT_EQ(log_event_int(events[0], "listen_ms"), 0);
    EXPECT_EQ(log_event_field(events[1], "on"), "false");
    // Only the return carries a listen time; its length is left open, as long as it is above zero.
    EXPECT_GT(log_event_int(events[1], "listen_ms"), 0) << events[1];

    // The test frees both itself, the loop first, while the station manager it was given still
    // exists.
    event_loop_destroy(loop);
    station_manager_destroy(sm);
}

TEST(AudioDeviceNote, KeyingFromTheAudioTurnsOnAndOff) {
    log_events_start();
    event_loop_config cfg{"K1ABC", "FN42", 0, 0};
    event_loop *loop = event_loop_create(&cfg);
    ASSERT_NE(loop, nullptr);
    // With no interface noted yet, a null name changes nothing and must not log.
    el_key_audio_note(loop, nullptr, 0, 0, nullptr);
    EXPECT_FALSE(event_loop_key_audio(loop));
    el_key_audio_note(loop, "USB Box", 150, 300, "inferred");
    el_key_audio_note(loop, "USB Box", 150, 300, "inferred");
    EXPECT_TRUE(event_loop_key_audio(loop));
    el_key_audio_note(loop, "", 0, 0, nullptr);
    EXPECT_FALSE(event_loop_key_audio(loop));
    const auto events = log_events_named("keying_audio_interface");
    // Of the four notes only the second and the fourth change the state.
    ASSERT_EQ(events.size(), 2u) << "logged when it changes";
    EXPECT_EQ(log_event_field(events[0], "interface"), "USB Box");
    EXPECT_EQ(log_event_int(events[0], "lead_in_ms"), 150);
    EXPECT_EQ(log_event_int(events[0], "hang_ms"), 300);
    EXPECT_EQ(log_event_field(events[0], "confidence"), "inferred");
    EXPECT_EQ(log_event_field(events[1], "on"), "false");
    event_loop_destroy(loop);
}
