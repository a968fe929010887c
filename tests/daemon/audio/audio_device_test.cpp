// The device front: backend names, open failures and their texts, the neutral answers, listing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>

#include "common/env_settings.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/null_audio.h"

namespace {

// Names match exactly and in lower case: "null" is found, "NULL" is not. Unknown, empty and null
// names give -1, and the list of names ends with a null pointer.
TEST(AudioFront, BackendNames) {
    struct Row {
        const char *name;
        int number;
    };
    const Row rows[] = {{"null", AUDIO_BACKEND_NULL},
                        {"WASAPI", -1},
                        {"wasapi", -1},
                        {"auto", -1},
                        {"", -1},
                        {"NULL", -1},
                        {nullptr, -1}};
    for (const Row &r : rows)
        EXPECT_EQ(audio_backend_from_name(r.name), r.number) << (r.name ? r.name : "(none)");
    EXPECT_EQ(audio_detect_backend(), AUDIO_BACKEND_ALSA);
    EXPECT_STREQ(audio_backend_name(AUDIO_BACKEND_NULL), "null");
    EXPECT_STREQ(audio_backend_name(6), "unknown");
    EXPECT_STREQ(audio_backend_names()[0], "null");
    EXPECT_STREQ(audio_backend_names()[1], "alsa");
    EXPECT_EQ(audio_backend_names()[2], nullptr);
    EXPECT_STREQ(audio_backend_name(AUDIO_BACKEND_ALSA), "alsa");
    EXPECT_EQ(audio_backend_from_name("alsa"), AUDIO_BACKEND_ALSA);
    EXPECT_STREQ(audio_get_default_device(AUDIO_BACKEND_ALSA), "default");
    EXPECT_STREQ(audio_get_default_device(AUDIO_BACKEND_NULL), "null");
    EXPECT_EQ(audio_get_default_device(6), nullptr);
}

TEST(AudioFront, OpenFailuresKeepTheMostSpecificText) {
    ::unsetenv("MULTI_LOOPBACK_ADDR");
    ::unsetenv("MULTI_LOOPBACK_AIR");
    // Without the reload the cleared variables would not take effect, and a hub address from the
    // environment could reach the null backend.
    env_settings_reload();
    struct Row {
        int number;
        const char *loopback;
        const char *error;
    };
    // An unknown backend number gets the general text. When the null backend rejects the address,
    // its own more precise text must survive; 70000 fails because a port ends at 65535.
    const Row rows[] = {
        {6, "", "the unknown backend did not open the device"},
        {AUDIO_BACKEND_NULL, "host.example:7000",
         "the fake-OTA hub address 'host.example:7000' is not an IPv4 address with an optional :port"},
        {AUDIO_BACKEND_NULL, "10.0.0.5:70000",
         "the fake-OTA hub address '10.0.0.5:70000' is not an IPv4 address with an optional :port"},
    };
    for (const Row &r : rows) {
        // Starts with old text, so the check also proves that a failed open overwrites it.
        char error[256] = "stale";
        audio_open_config c;
        c.loopback = r.loopback;
        c.error = error;
        c.error_size = sizeof error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(audio_open(&c, r.number), nullptr);
        // Ends the capture and drops the log output. Each capture must be closed before the next
        // round, because gtest allows only one at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(error, r.error);
    }
    // A process-wide switch: it must be set back below, or later opens of the null device would
    // fail. Only EXPECT is used in between, so the reset is reached even when a check fails.
    audio_null_set_device_gone(true);
    char error[256];
    audio_open_config c;
    c.error = error;
    c.error_size = sizeof error;
    EXPECT_EQ(audio_open(&c, AUDIO_BACKEND_NULL), nullptr);
    EXPECT_STREQ(error, "the null backend did not open the device");
    audio_null_set_device_gone(false);
}

// A missing port falls back to 16942. A colon must be followed by a whole number from 1 to 65535,
// so an empty port, 0, 70000 and 70x are all refused, as are host names and addresses with fewer
// than four parts.
TEST(AudioFront, HubAddresses) {
    struct Row {
        const char *address;
        bool ok;
        const char *host;
        uint16_t port;
    };
    const Row rows[] = {
        {"10.0.0.5", true, "10.0.0.5", 16942},
        {"10.0.0.5:7000", true, "10.0.0.5", 7000},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"host.example:7000", false, "", 0},
        {"10.0.0.5:", false, "", 0},
        {"10.0.0.5:0", false, "", 0},
        {"10.0.0.5:70000", false, "", 0},
        {"10.0.0.5:70x", false, "", 0},
        {"10.0.0", false, "", 0},
        {"", false, "", 0},
    };
    for (const Row &r : rows) {
        char host[64] = "";
        uint16_t port = 0;
        EXPECT_EQ(null_audio_parse_hub(r.address, host, sizeof host, &port), r.ok) << r.address;
        if (!r.ok) continue;
        EXPECT_STREQ(host, r.host);
        EXPECT_EQ(port, r.port);
    }
}

// The plain null device hands out blocks at its rate in real time: never sooner than the
// samples would have taken, also when the caller spends time between reads, and after a stall it
// goes on from then instead of handing out the missed blocks at once.
TEST(AudioFront, ThePlainNullDeviceKeepsItsRate) {
    ::unsetenv("MULTI_LOOPBACK_ADDR");
    env_settings_reload();
    audio_open_config c;
    c.sample_rate = 8000;
    testing::internal::CaptureStderr();
    audio_device *dev = audio_open(&c, AUDIO_BACKEND_NULL);
    ASSERT_NE(dev, nullptr);
    float block[100];  // 12.5 ms at 8000 Hz
    using clock = std::chrono::steady_clock;
    const auto us_since = [](clock::time_point t0) {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - t0).count();
    };
    auto t0 = clock::now();
    for (int i = 0; i < 40; i++) ASSERT_EQ(audio_read(dev, block, 100, 100), 100);
    // 40 blocks of 12.5 ms are 500 ms. Only the lower bound is checked, since a busy machine may
    // take longer.
    EXPECT_GE(us_since(t0), 500000);
    // A stall of 16 block lengths, which the device must not make up for afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t0 = clock::now();
    for (int i = 0; i < 8; i++) {
        audio_read(dev, block, 100, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the caller's own work
    }
    // The first read after the stall may return at once, so eight reads guarantee only seven
    // intervals, 87.5 ms. Handing out the missed blocks would need little more than the 16 ms of
    // sleeps. The 2 ms of work per turn must fit inside the interval, not add to it.
    EXPECT_GE(us_since(t0), 7 * 12500);
    audio_close(dev);
    testing::internal::GetCapturedStderr();
}

// Opens the null device with the default settings and walks through its answers, then repeats some
// calls with a null device, which must give an error value or do nothing.
TEST(AudioFront, PlainNullDeviceAndNeutralAnswers) {
    ::unsetenv("MULTI_LOOPBACK_ADDR");
    env_settings_reload();
    char error[256] = "stale";
    audio_open_config c;
    c.error = error;
    c.error_size = sizeof error;
    testing::internal::CaptureStderr();
    audio_device *dev = audio_open(&c, AUDIO_BACKEND_NULL);
    ASSERT_NE(dev, nullptr);
    // A successful open clears the old error text.
    EXPECT_STREQ(error, "");
    float block[120];
    block[0] = 1.0f;
    // The block is filled completely even with a timeout of 0. The first sample was set to 1
    // beforehand, so a read that left the buffer alone would be noticed.
    EXPECT_EQ(audio_read(dev, block, 120, 0), 120);  // 10 ms of silence
    EXPECT_EQ(block[0], 0.0f);
    // An open device that goes away reports the error the audio thread takes as a lost device.
    EXPECT_FALSE(audio_has_error(dev));
    audio_null_set_device_gone(true);
    EXPECT_TRUE(audio_has_error(dev));
    // Set back here, because the switch acts on the whole process and the checks below expect a
    // working device.
    audio_null_set_device_gone(false);
    EXPECT_FALSE(audio_has_error(dev));
    EXPECT_EQ(audio_write(dev, block, 120, 100), 120);
    EXPECT_EQ(audio_get_sample_rate(dev), 12000);
    EXPECT_EQ(audio_get_latency_ms(dev), 10);
    EXPECT_EQ(audio_capture_channel_switch(dev, 1), -1);
    EXPECT_EQ(audio_capture_channel_applied(dev), 0);
    // The call reports success, but the state read back stays 0: the null device has no line to
    // key.
    EXPECT_EQ(audio_ptt_set(dev, 1), 1);
    EXPECT_EQ(audio_ptt_get(dev), 0);
    audio_route_state route{5, 5};
    // The call returns false and still overwrites the caller's route with -1, so the preset 5 must
    // not survive.
    EXPECT_FALSE(audio_route_info(dev, &route));
    EXPECT_EQ(route.route, -1);
    audio_close(dev);
    // Read only after the close, so that the captured text holds both the opening and the closing
    // line.
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[NULL_AUDIO] Opened null audio stream @ 12000 Hz\n"), std::string::npos);
    EXPECT_NE(out.find("[NULL_AUDIO] Closed null audio stream\n"), std::string::npos);

    EXPECT_EQ(audio_read(nullptr, block, 10, 0), -1);
    EXPECT_EQ(audio_write(nullptr, block, 10, 0), -1);
    EXPECT_EQ(audio_get_sample_rate(nullptr), 0);
    EXPECT_EQ(audio_ptt_set(nullptr, 1), 0);
    audio_close(nullptr);
}

// The null backend lists two entries or none: room for one gives 0. A null array, no room and an
// unknown backend give 0 as well, and the first record is still empty after all four calls.
TEST(AudioFront, Listing) {
    audio_device_info recs[32] = {};
    EXPECT_EQ(audio_list_devices(recs, 0, AUDIO_BACKEND_NULL), 0);
    EXPECT_EQ(audio_list_devices(nullptr, 32, AUDIO_BACKEND_NULL), 0);
    EXPECT_EQ(audio_list_devices(recs, 1, AUDIO_BACKEND_NULL), 0);
    EXPECT_EQ(audio_list_devices(recs, 32, 6), 0);
    EXPECT_STREQ(recs[0].name, "");
    // The default entry comes first; further entries depend on the machine, so only a minimum is
    // checked.
    ASSERT_GE(audio_list_devices(recs, 32, AUDIO_BACKEND_ALSA), 1);
    EXPECT_STREQ(recs[0].name, "ALSA Default");
    // Preset to show that the null listing leaves direction alone: it still reads 3 below, so
    // callers must initialise the records themselves.
    recs[0].direction = 3;
    ASSERT_EQ(audio_list_devices(recs, 32, AUDIO_BACKEND_NULL), 2);
    EXPECT_STREQ(recs[0].name, "Null Audio (no hardware)");
    EXPECT_STREQ(recs[0].id, "null");
    EXPECT_TRUE(recs[0].is_default);
    EXPECT_EQ(recs[0].max_channels, 2);
    EXPECT_EQ(recs[0].direction, 3);
    EXPECT_STREQ(recs[1].id, "null_input");
    EXPECT_EQ(recs[1].max_sample_rate, 48000);
    EXPECT_FALSE(recs[1].is_default);
}

}  // namespace
