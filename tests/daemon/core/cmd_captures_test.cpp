// The capture commands in a real zevrad over UDP. On the null backend there is no audio health
// monitor: everything answers "not_recorded". On the sound-card backend (the test PCMs) the clips
// and failure notes seeded in the clips folder are listed newest first, fetched whole, held and
// let go, deleted; with recording turned off the readers answer "clip_recording_off" while
// deletion still works; bad ids get their texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base64.h"
#include "daemon/audio/capture_file.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/command_station.h"

namespace {

// Sends JSON requests to a running daemon and compares the replies, the log lines and the clip
// files left on disk. A test first puts clips in the temporary folder through the same writer API
// that defines their container, then starts the daemon with or without a monitor and talks to it
// through cmd for one answer or run_cases for a table of them. The folder is the shared state: the
// daemon moves and deletes files there, and clip_exists looks at the result. In the long test each
// step builds on the one before, so clips are held, released and only then deleted, and the steps
// cannot be reordered.
class CmdCaptures : public CommandStation {
protected:
    // Starts zevrad on the sound-card backend with the test PCMs chosen, so that it has a monitor.
    void start_with_monitor() {
        // The configuration defines a PCM that writes raw samples to a file in the temporary
        // folder over a null slave, so playback needs no sound hardware.
        const std::string conf = tmp.path + "/alsa.conf";
        ASSERT_TRUE(test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + tmp.path +
                                              "/out.raw\" format \"raw\" }\n"));
        // Set before start so that the daemon inherits it, and unset afterwards so that a later
        // start in the same test process does not pick up this configuration.
        setenv("ZEVRA_ALSA_CONF", conf.c_str(), 1);
        start(
            [](station_manager *sm) {
                // The two device names go in as stored settings through the seed callback. The
                // playback name must equal the PCM defined in the configuration above.
                station_manager_setting_set(sm, "audio_playback_device", "zevra_out");
                station_manager_setting_set(sm, "audio_capture_device", "null");
            },
            {"--audio", "alsa"});
        unsetenv("ZEVRA_ALSA_CONF");
    }

    std::string clips() const { return tmp.path + "/clips"; }

    // A decode clip as the monitor writes it; its path.
    std::string add_clip(uint32_t seq, int64_t start_ms) {
        // The result is ignored on purpose: the second and later clips find the folder already
        // there.
        mkdir(clips().c_str(), 0755);
        char id[32];
        // The number is padded to eight digits, so 2 gives clip_00000002, the id the requests and
        // the seeded failure note use.
        std::snprintf(id, sizeof id, "clip_%08u", seq);
        const std::string path = clips() + "/" + id + ".zvac.zst";
        // The sample counts in the header agree with what is written below: 100 received, none
        // sent. The end is the start plus 1000 ms, which the listing check relies on.
        const std::string header =
            "{\"fmt\":2,\"rate\":12000,\"format\":\"s16le\",\"kind\":\"decode_clip\",\"outcome\":\"failed\","
            "\"channel\":\"bulk\",\"mode\":\"ofdm8\",\"family\":\"bulk\",\"stage\":\"ldpc\",\"snr_db_3k\":-7.25,"
            "\"start_wall_ms\":" +
            std::to_string(start_ms) + ",\"end_wall_ms\":" + std::to_string(start_ms + 1000) +
            ",\"rx_samples\":100,\"tx_samples\":0}";
        ac_writer *w = ac_writer_open(path.c_str(), header.c_str(), 100, 0);
        EXPECT_NE(w, nullptr);
        // Each sample holds the clip's number, so clips differ in content and a fetch that
        // returned a neighbour's bytes would fail the base64 comparison.
        std::vector<int16_t> x(100, static_cast<int16_t>(seq));
        ac_writer_put(w, x.data(), x.size());
        ac_writer_close(w, nullptr);
        return path;
    }

    // Looks in the main folder unless frozen is true. A held clip has moved to the frozen
    // subfolder, so with the default it counts as absent.
    bool clip_exists(uint32_t seq, bool frozen = false) const {
        char id[32];
        std::snprintf(id, sizeof id, "clip_%08u", seq);
        struct stat st;
        return stat((clips() + (frozen ? "/frozen/" : "/") + id + ".zvac.zst").c_str(), &st) == 0;
    }
};

// Starts after the type so that each command's own type can be put in front, and ends with the
// closing brace, so nothing may follow the count.
const char kNotRecorded[] = "\"kept\":false,\"recording\":false,\"reason\":\"not_recorded\",\"message\":\"Not kept: "
                            "this build records no audio (a development build on the simulated air).\",\"count\":0}";
// Stops after the reason and is looked for as a separate piece, so the wording that follows it is
// left open.
const char kOff[] = "\"kept\":false,\"recording\":false,\"reason\":\"clip_recording_off\"";

TEST_F(CmdCaptures, WithoutAMonitorNothingIsRecorded) {
    start();
    // The id ../x gets the same answer as a good request, which shows that the missing monitor is
    // noticed before the id is checked. The recording switch differs from the others: it still
    // accepts a value here and only reports available false.
    run_cases(op, {
                      {"\"command\":\"get_captures\"", {"{\"type\":\"captures\"," + std::string(kNotRecorded)}},
                      {"\"command\":\"get_capture\",\"id\":\"../x\"", {"{\"type\":\"capture\"," + std::string(kNotRecorded)}},
                      {"\"command\":\"freeze_recent_captures\",\"n\":3",
                       {"{\"type\":\"captures_frozen\"," + std::string(kNotRecorded)}},
                      {"\"command\":\"delete_captures\"", {"{\"type\":\"captures_deleted\"," + std::string(kNotRecorded)}},
                      {"\"command\":\"set_clip_recording\",\"enabled\":false",
                       {"{\"type\":\"clip_recording\",\"enabled\":false,\"available\":false}"}},
                      {"\"command\":\"set_clip_recording\",\"enabled\":\"yes\"", {"\"type\":\"error\"", "\"code\":"}},
                      {"\"command\":\"set_clip_recording\"", {"\"code\":\"missing_required\""}},
                  });
    EXPECT_TRUE(wait_output("clip_recording_set enabled=false")) << z.output();
    EXPECT_EQ(z.stop(), 0);
    // The setting was written and survives the restart.
    station_manager *sm = station_manager_create(db.c_str(), 0);
    ASSERT_NE(sm, nullptr);
    // Starts empty, so a read that filled in nothing could not pass as the expected 0.
    char v[8] = "";
    EXPECT_TRUE(station_manager_setting_get(sm, "clip_recording", v, sizeof v));
    EXPECT_STREQ(v, "0");
    station_manager_destroy(sm);
}

TEST_F(CmdCaptures, KeptClipsAreListedFetchedHeldAndDeleted) {
    // Written in the order 2, 1, 3, so neither creation order nor its reverse (3, 1, 2) gives the
    // expected 3, 2, 1. Numbers and start times rise together, so the check does not tell which of
    // them decides the order.
    const std::string second = add_clip(2, 1700000002000);
    add_clip(1, 1700000001000);
    add_clip(3, 1700000003000);
    // One note points to a kept clip and its time falls inside clip 1 (1700000001000 to
    // 1700000002000). The other has no file, score or signal level, only the reason why no audio
    // was kept.
    ASSERT_TRUE(test_write_file(
        clips() + "/failures.jsonl",
        "{\"t\":1700000001500,\"channel\":\"bulk\",\"mode\":\"ofdm8\",\"stage\":\"ldpc\",\"audio\":\"kept\","
        "\"file\":\"clip_00000001\",\"score\":0.5,\"snr_db\":-7.5}\n"
        "{\"t\":1700000002500,\"channel\":\"announce\",\"mode\":\"ann\",\"stage\":\"sync\",\"audio\":\"not_kept\","
        "\"why\":\"daily_cap\"}\n"));
    start_with_monitor();

    // A limit of 0 does not mean an empty list: all three clips come back.
    const std::string list = cmd("\"command\":\"get_captures\",\"limit\":0");
    EXPECT_TRUE(has(list, "{\"type\":\"captures\",\"kept\":true,\"recording\":true,\"failures\":[")) << list;
    // Newest first, both the clips and the notes.
    const size_t c3 = list.find("\"id\":\"clip_00000003\""), c2 = list.find("\"id\":\"clip_00000002\""),
                 c1 = list.find("\"id\":\"clip_00000001\",\"start_wall_ms\"");
    EXPECT_TRUE(c3 != std::string::npos && c3 < c2 && c2 < c1 && c1 != std::string::npos) << list;
    // The reply uses other names than the notes file: t becomes wall_ms and why becomes
    // not_kept_because. A signal level missing from the note is sent as null.
    EXPECT_TRUE(has(list, "{\"wall_ms\":1700000002500,\"channel\":\"announce\",\"mode\":\"ann\",\"stage\":\"sync\","
                          "\"audio_kept\":false,\"not_kept_because\":\"daily_cap\",\"snr_db\":null}"))
        << list;
    // The numbers are printed with fixed decimals: a score of 0.5 comes out as 0.500 and a level
    // of -7.5 as -7.50.
    EXPECT_TRUE(has(list, "\"audio_kept\":true,\"id\":\"clip_00000001\",\"detector_score\":0.500,\"snr_db\":-7.50}"))
        << list;
    EXPECT_TRUE(has(list, "\"failures_total\":2,\"count\":3,\"total_kept\":3,\"frozen\":0,\"captures\":[")) << list;
    EXPECT_TRUE(has(list, "\"start_wall_ms\":1700000002000,\"end_wall_ms\":1700000003000,\"outcome\":\"failed\","
                          "\"channel\":\"bulk\",\"mode\":\"ofdm8\",\"stage\":\"ldpc\",\"snr_db\":-7.25"))
        << list;
    // The explanatory message belongs to the empty list only, as the last check of this test
    // shows.
    EXPECT_FALSE(has(list, "\"message\"")) << list;
    // The limit cuts count, the number of entries sent, but not total_kept.
    EXPECT_TRUE(has(cmd("\"command\":\"get_captures\",\"limit\":2"), "\"count\":2,\"total_kept\":3"));

    // One clip whole: its bytes, base64, and its header.
    const std::string one = cmd("\"command\":\"get_capture\",\"id\":\"clip_00000002\"");
    const std::string file = test_read_file(second);
    EXPECT_TRUE(has(one, "{\"type\":\"capture\",\"id\":\"clip_00000002\",\"format\":\"ZVAC2\",\"bytes\":" +
                             std::to_string(file.size()) + ",\"header\":{\"fmt\":2,"))
        << one;
    std::string b64(base64_encoded_size(file.size()), '\0');
    // The buffer is cut to the length the encoder returns, so no spare bytes from the size
    // estimate end up in the expected text.
    b64.resize(static_cast<size_t>(base64_encode(file.data(), file.size(), b64.data(), b64.size())));
    EXPECT_TRUE(has(one, "\"data_b64\":\"" + b64 + "\"}")) << one;

    const std::string id_text = "get_capture: 'id' (a clip id from get_captures) required";
    // Ids with a slash or two dots, and the empty id, are refused for their form. Only a
    // well-formed id that matches no clip gets not_found.
    run_cases(op, {
                      {"\"command\":\"get_capture\",\"id\":\"../clip_00000002\"", {id_text}},
                      {"\"command\":\"get_capture\",\"id\":\"clips/clip_00000002\"", {id_text}},
                      {"\"command\":\"get_capture\",\"id\":\"clip..1\"", {id_text}},
                      {"\"command\":\"get_capture\",\"id\":\"\"", {id_text}},
                      {"\"command\":\"get_capture\",\"id\":\"clip_00000099\"",
                       {"\"error\":\"No such recording is kept: it may have been uploaded and removed. Use "
                        "get_captures for the current list.\",\"code\":\"not_found\""}},
                  });

    // Holding: n 100 asks for 32, three exist; they move to the held folder.
    EXPECT_EQ(cmd("\"command\":\"freeze_recent_captures\",\"n\":100"),
              "{\"type\":\"captures_frozen\",\"kept\":true,\"frozen\":3,\"released\":0,\"held\":3,\"held_max\":32}");
    // The log shows the number after the cap, 32, not the 100 that was sent.
    EXPECT_TRUE(wait_output("cmd_captures_frozen frozen=3 released=0 requested=32")) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"get_captures\",\"frozen_only\":true,\"limit\":2"),
                    "\"count\":2,\"total_kept\":3,\"frozen\":3"));
    // A held clip is still found by its plain id, although its file has moved.
    EXPECT_TRUE(has(cmd("\"command\":\"get_capture\",\"id\":\"clip_00000003\""), "\"format\":\"ZVAC2\""));
    // Deleting without held keeps the held clips.
    EXPECT_EQ(cmd("\"command\":\"delete_captures\""), "{\"type\":\"captures_deleted\",\"deleted\":0,\"held_too\":false}");
    EXPECT_EQ(cmd("\"command\":\"freeze_recent_captures\",\"release\":true"),
              "{\"type\":\"captures_frozen\",\"kept\":true,\"frozen\":0,\"released\":3,\"held\":0,\"held_max\":32}");
    // These look in the main folder, so they pass only if releasing has brought the files back
    // there.
    EXPECT_TRUE(clip_exists(1) && clip_exists(2) && clip_exists(3));

    // Recording off: the readers say so, deleting still deletes.
    EXPECT_EQ(cmd("\"command\":\"set_clip_recording\",\"enabled\":false"),
              "{\"type\":\"clip_recording\",\"enabled\":false,\"available\":true}");
    // The deletion comes last because the readers before it must answer clip_recording_off while
    // clips still exist. All three were released earlier, so the count of 3 covers clips from the
    // main folder, and held_too just repeats the request.
    run_cases(op, {
                      {"\"command\":\"get_captures\"", {"{\"type\":\"captures\",", kOff}},
                      {"\"command\":\"get_capture\",\"id\":\"clip_00000001\"", {"{\"type\":\"capture\",", kOff}},
                      {"\"command\":\"freeze_recent_captures\"", {"{\"type\":\"captures_frozen\",", kOff}},
                      {"\"command\":\"delete_captures\",\"held\":true",
                       {"{\"type\":\"captures_deleted\",\"deleted\":3,\"held_too\":true}"}},
                  });
    EXPECT_TRUE(wait_output("cmd_captures_deleted clips=3 held=true")) << z.output();
    EXPECT_FALSE(clip_exists(1) || clip_exists(2) || clip_exists(3));

    // On again: nothing kept, and the message says how clips come.
    EXPECT_TRUE(has(cmd("\"command\":\"set_clip_recording\",\"enabled\":true"), "\"enabled\":true,\"available\":true"));
    const std::string empty = cmd("\"command\":\"get_captures\"");
    EXPECT_TRUE(has(empty, "\"count\":0,\"total_kept\":0,\"frozen\":0,\"captures\":[],\"message\":\"No recording is "
                           "kept right now."))
        << empty;
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdCaptures, EveryCommandKeepsItsRole) {
    start();
    // Every argument is well formed, so a refusal over an argument cannot be mistaken for one over
    // the role. All five commands, deletion included, carry the same value.
    check_roles({
        {"\"command\":\"get_captures\"", 1},
        {"\"command\":\"get_capture\",\"id\":\"clip_00000001\"", 1},
        {"\"command\":\"freeze_recent_captures\"", 1},
        {"\"command\":\"set_clip_recording\",\"enabled\":true", 1},
        {"\"command\":\"delete_captures\"", 1},
    });
}

}  // namespace
