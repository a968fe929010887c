// A hostile station's extreme numbers as the operator meets them: zevra-client in a window under
// the test's own X server, signed in to a scripted daemon whose every answer carries numbers far
// beyond their types (1e308, infinities, 1.8e19, times at +-2^63). Each window that shows them
// draws its rows and the client quits cleanly; in the sanitizer build any conversion out of range
// or overflow on the way is a report, which this test counts as a failure.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace hostile_station_road_test {

namespace {

using client_road::base64_of;
using client_road::log_has;
using client_road::wait_for;

// Numbers past every end: the largest double, infinities (1e999 reads as one), past 2^64, and
// the ends of a 64-bit integer.
void script(ScriptedStation &st) {
    // Sign-in gets an ordinary answer, because a client refused here would never ask for the rest.
    // Each entry is keyed by the command's name and holds the whole JSON reply to it.
    st.answers["auth"] = R"({"type":"auth","client_id":9,"role":"administrator"})";
    st.answers["get_config"] = R"({"type":"ok","callsign":"N0AAA","grid":"EM10aa","lat":1e308,"lon":-1e999})";
    // The pairs are chosen for the arithmetic between them as well as for their size. Taking
    // time_offset_ms from station_time_ms would be 2^63-1 plus 2^63, twice what a signed 64-bit
    // integer holds, and negating the offset alone overflows too. outbox_pending is 2^64-1, which
    // fits only an unsigned 64-bit integer.
    st.answers["get_status"] =
        R"({"type":"status","mac_state":"IDLE","heard_total":1e308,"messages_total":-1e308,)"
        R"("outbox_pending":18446744073709551615,"outbox_airing":-1e999,)"
        R"("station_time_ms":9223372036854775807,"time_offset_ms":-9223372036854775808,)"
        R"("time_own_source":false,"time_set_by":"operator","offc_state":"tracking","offc_hz":1e308,)"
        R"("offc_agree":1e308,"offc_heard":-1e308,"offc_dial_fix_hz":1.8e19,"offc_last_retune_hz":-1.8e19,)"
        R"("offc_last_retune_ms":-9223372036854775808})";
    // The rows differ in kind: the first has mostly huge finite numbers, the second mostly
    // infinities, and the third leaves out grid, lat, lon and profile. The stations window is
    // awaited by N0CCC, so a row with infinities has to be drawn, not dropped.
    st.answers["get_recent_stations"] =
        R"({"type":"stations","stations":[)"
        R"({"callsign":"N0BBB","grid":"EM10","snr":1e308,"last_heard":1e308,"dial_hz":-1e999,"lat":1e308,)"
        R"("lon":-1e308,"profile":"HF"},)"
        R"({"callsign":"N0CCC","grid":"FN31","snr":-1e999,"last_heard":-1.8e19,"dial_hz":1.8e19,"lat":-1e999,)"
        R"("lon":1e999,"profile":"HF"},)"
        R"({"callsign":"N0DDD","snr":1.8e19,"last_heard":9223372036854775807,"dial_hz":9223372036854775807}]})";
    // In the second link, reported_at less subject_age_s is 2^64-1, past a signed 64-bit integer.
    st.answers["get_links"] =
        R"({"type":"links","links":[{"reporter":"N0BBB","subject":"N0CCC","snr_db":1e308,)"
        R"("subject_age_s":1e308,"reported_at":-1e999},{"reporter":"N0CCC","subject":"N0DDD","snr_db":-1e999,)"
        R"("subject_age_s":-9223372036854775808,"reported_at":9223372036854775807}]})";
    // The third row is an emergency with an ordinary emerg_seq and crc16, so only its other
    // numbers are extreme. Its emerg_identity, N0DDD, is the text awaited in the emergency window.
    st.answers["get_messages"] =
        R"({"type":"messages","messages":[)"
        R"({"id":18446744073709551615,"kind":1,"length":1e308,"first_heard_ms":9223372036854775807,)"
        R"("written_ms":-9223372036854775808,"sender":"N0BBB","receiver":"N0AAA","preview":"Far numbers"},)"
        R"({"id":-1e999,"kind":1,"length":-1e308,"first_heard_ms":-9223372036854775808,"written_ms":1e999,)"
        R"("sender":"N0CCC","receiver":"N0AAA","preview":"Farther numbers"},)"
        R"({"is_emergency":true,"emerg_seq":7,"crc16":4660,"emerg_call_kind":"drill","emerg_severity":1e308,)"
        R"("emerg_nature":-1e308,"emerg_env":1.8e19,"emerg_lat":1e308,"emerg_lon":-1e999,"emerg_acked":true,)"
        R"("emerg_ack_by":"N0CCC","emerg_ack_ms":-9223372036854775808,"emerg_clear_ms":9223372036854775807,)"
        R"("last_heard_ms":9223372036854775807,"first_heard_ms":-9223372036854775808,"emerg_identity":"N0DDD"}]})";
    // The time between created_ms and updated_ms is 2^64-1 ms, so a plain signed subtraction of
    // the two overflows.
    st.answers["get_outbox"] =
        R"({"type":"outbox","outbox":[{"id":9223372036854775807,"tx_id":-1e308,"state_name":"PENDING",)"
        R"("state":1e308,"dst":"N0BBB","kind_name":"TEXT","cap_rate":1e308,"attempts":-1e308,)"
        R"("bytes":18446744073709551615,"created_ms":-9223372036854775808,"updated_ms":9223372036854775807,)"
        R"("body_b64":"RmFyIG51bWJlcnM=","in_reply_to_crc16":1e308}]})";
    // Some values here are only a little too large: body_len 1e12 fits 64 bits but not 32, and
    // crc16 4294967296 is 2^32, whose low 16 bits are all zero. The first subject is the text the
    // messages window is awaited by; the previews in get_messages read differently.
    st.answers["list_mail"] =
        R"({"type":"ok","rows":[{"id":1.8e19,"from":"N0BBB","subject":"Extreme numbers","received_ms":-1e308,)"
        R"("written_ms":1e999,"body_len":1e12,"attachment_count":-1e12,"crc16":4294967296,"read":false},)"
        R"({"id":-9223372036854775808,"from":"N0CCC","subject":"Extremer numbers","received_ms":9223372036854775807,)"
        R"("written_ms":-9223372036854775808,"body_len":-1e999,"attachment_count":1e999,"crc16":-1e308,"read":true}]})";
    // tx_power_w is finite as a double but far past the range of a float, so narrowing it is a
    // case of its own, apart from the infinities.
    st.answers["get_rig"] =
        R"({"type":"rig_state","rig_kind":"hamlib","rig_device":"/dev/ttyUSB0","freq_hz":1e308,"dial_hz":-1e308,)"
        R"("rig_cat_exchanges":1.8e19,"rig_cat_valid":-1e999,"rig_cat_invalid":9223372036854775807,)"
        R"("rig_cat_timeouts":-9223372036854775808,"rig_cat_dropped_bytes":1e999,"rig_poll_ms":-1e999,)"
        R"("cat_baud":1e999,"swr_ratio":1e308,"tx_power_w":-1e300})";
    // What every client reads at sign-in besides: net objects heard on the air and the map
    // objects it keeps on the station (a document, in Base64).
    st.answers["list_overlay"] =
        R"({"type":"overlay","objects":[{"origin":"N0BBB","obj_id":9223372036854775807,"shape":1,"lat":1e308,)"
        R"("lon":-1e999,"radius_m":1e308,"brg":-1e308,"rng":1e999,"crs":1e308,"spd":-1e308,"heard_ms":-1e999},)"
        R"({"origin":"N0CCC","obj_id":-1e308,"shape":3,"lat":45,"lon":-100,"radius_m":-1e308,"brg":1e999,)"
        R"("rng":-1e999,"expiry_ms":9223372036854775807}]})";
    // next_id already stands at the largest signed 64-bit value, so counting one up from it
    // overflows. The points in pts put the same extremes inside nested arrays.
    const std::string objects =
        R"({"next_id":9223372036854775807,"objects":[{"id":9223372036854775807,"kind":1e308,"color":-1e308,)"
        R"("created_ms":-9223372036854775808,"updated_ms":9223372036854775807,"expiry_ms":1e999,"lat":-1e308,)"
        R"("lon":1e308,"radius_m":1e999,"brg":1e308,"rng":-1e308,"shape":2,"crs":1.8e19,"spd":-1.8e19,)"
        R"("pts":[[1e308,-1e308],[-1e999,1e999]],"label":"Far object","sent_ms":9223372036854775807}]})";
    // Base64 has no quotes or backslashes, so the document can be set into the JSON string without
    // escaping.
    st.answers["get_map_objects"] = R"({"type":"ok","objects":")" + base64_of(objects) + R"("})";
}

// One row of the test's table, which is one run of the client.
struct Window {
    // Appended to the arguments common to all runs. The second entry names the window in failure
    // messages, so a row needs at least two.
    std::vector<std::string> args;  // what opens it
    const char *drawn;              // a text it draws once the station's answers are in
};

}  // namespace

// One X server and one station serve all the runs, but each window gets a client process of its
// own, so a failure or a sanitizer report belongs to the window named with it.
TEST(HostileStationRoad, ExtremeNumbersFromTheStationAreDrawnAndTheClientQuitsCleanly) {
    // Declared before the X server, so it is destroyed after it.
    TestTempDir xdir("zevra-hostile-x");
    Xvfb x;
    ASSERT_TRUE(x.start(xdir.path, "1280x800x24")) << "Xvfb did not start";
    ScriptedStation st;
    // The answers are in place before start(), so no request can arrive ahead of them.
    script(st);
    st.start();
    const Window windows[] = {
        {{"--open", "stations", "--solo"}, "N0CCC"},
        {{"--open", "messages", "--solo"}, "Extreme numbers"},
        {{"--open", "settings", "--solo", "--nav", "settings:clock"}, "Station time"},
        {{"--open", "settings", "--solo", "--nav", "settings:debugging"}, "9223372036854775807 asked"},
        {{"--open", "time", "--solo"}, "last set by hand"},
        {{"--open", "emergency", "--solo", "--nav", "emergency:heard"}, "N0DDD"},
    };
    for (const Window &w : windows) {
        // A new directory for each run: the log has the same name every time, and a text left by
        // an earlier window would otherwise end the wait at once.
        TestTempDir dir("zevra-hostile");
        const std::string log = dir.path + "/text.log";
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password",
                                         "x", "--text-log", log};
        args.insert(args.end(), w.args.begin(), w.args.end());
        TestChild client;
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o));
        // EXPECT, not ASSERT: when the text never comes, the client is still told to quit and
        // waited for, and the remaining windows still run.
        EXPECT_TRUE(wait_for([&] { return log_has(log, w.drawn); })) << w.args[1] << "\n" << test_read_file(log)
                                                                      << client.errors();
        // SIGTERM kills a process that does not handle it, so the zero exit status expected next
        // asks for an orderly end.
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << w.args[1] << "\n" << client.errors();
        // The undefined behaviour sanitizer by default prints "runtime error" and lets the program
        // go on, so a zero exit status alone would not show such a report.
        EXPECT_EQ(client.errors().find("runtime error"), std::string::npos) << w.args[1] << "\n" << client.errors();
    }
}

}  // namespace hostile_station_road_test
