// Map pack download through a real zevrad whose map-pack source is our own web source on
// 127.0.0.1: the list asked with refresh, a pack downloaded by the station and copied in chunks
// with its progress in the status line, installed only once its SHA-256 matches; then the
// station's copy damaged on its disk, copied again and refused, with no file and no ".part".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/core/zevra_client.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_packs.h"
#include "common/json.h"
#include "tests/client/repository/pack_download.h"
#include "tests/support/client_driver.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace map_pack_station_test {

namespace {

// The map packs, the fetch engine's kind.
const zv_dist_kind *const PACKS = dist_kind_map_packs();

const char STATION_PASSWORD[] = "s3cret-pass";

// Returns the text as a quoted JSON string, needed because the manifest is itself JSON carried
// inside the script's JSON. The escaped copy is owned here and freed; a null result becomes an
// empty string.
std::string station_quoted(const std::string &text) {
    char *e = json_escape_string(text.c_str());
    const std::string q = "\"" + std::string(e ? e : "") + "\"";
    free(e);
    return q;
}

// Real seconds from a clock that never runs backwards. The engine's once-a-second asks depend on
// this value moving on between ticks.
double station_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::set<std::string> station_files(const std::string &folder) {
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

TEST(PackStation, APackComesThroughTheStationAndADamagedCopyIsRefused) {
    const std::string pack = pack_alps();
    // More than three full pieces means at least four chunks, enough for the distinct percentages
    // counted below.
    ASSERT_GT(pack.size(), 3u * ZVD_PIECE_BYTES);
    const std::string sha = pack_sha(pack);
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    // The list carries the pack's real checksum and size, so the first download can pass the
    // check. The pack file is served beside the manifest, under the name given in pack_file.
    const std::string list = "{\"manifest_format\":1,\"generated\":\"2099-12-31\",\"packs\":[{\"pack_id\":\"alps\","
                             "\"pack_file\":\"alps.zvpk\",\"pack_title\":\"The Alps\",\"pack_sha256\":\"" + sha +
                             "\",\"pack_bytes\":" + std::to_string(pack.size()) + ",\"bbox_deg\":[46,10,47,11]}]}";
    ASSERT_TRUE(web.script("{\"/mp/manifest.json\":{\"body\":" + station_quoted(list) + "},\"/mp/alps.zvpk\":{\"body_b64\":\"" +
                           pack_b64(pack) + "\"}}"));
    TestTempDir tmp{"map-station"};
    const std::string folder = tmp.path + "/client/mappacks";
    std::filesystem::create_directories(folder);
    auto store = std::make_unique<map_packs>();
    map_packs_init(store.get(), folder.c_str());
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                        {"--db", tmp.path + "/zevra.db", "--password", STATION_PASSWORD, "--audio", "null", "--callsign",
                         "N0AAA"}));
    client_clock_install();
    zevra_client *c = zevra_client_create();
    ASSERT_NE(c, nullptr);
    zevra_client_set_wake_cb(c, client_wake_cb);
    ASSERT_EQ(zevra_client_connect(c, "127.0.0.1", port, STATION_PASSWORD, "tester"), 0);
    // The status is recorded both before and after the engine's tick, because that tick may
    // replace a text the client's tick has just set. A set keeps one entry per distinct text,
    // however many frames showed it.
    std::set<std::string> statuses;
    auto tick = [&] {
        zevra_client_tick(c);
        statuses.insert(zvd_fetch_status(PACKS));
        zvd_fetch_tick(PACKS, c, station_seconds());
        statuses.insert(zvd_fetch_status(PACKS));
    };
    auto until = [&](const std::function<bool()> &done) { return client_tick_until(tick, done, test_wait_ms(60000)); };
    // A station still starting does not answer yet: sign in again, as the client's reconnect would.
    ASSERT_TRUE(until([&] {
        // The state is read before a new sign-in is begun, so such a round returns false and the
        // next ticks see how the new attempt goes.
        const int state = zevra_client_state(c);
        if (state == ZC_TIMED_OUT || state == ZC_DISCONNECTED)
            zevra_client_connect(c, "127.0.0.1", port, STATION_PASSWORD, "tester");
        return state == ZC_CONNECTED;
    }))
        << zevra_client_auth_message(c) << z.output();

    zvd_fetch_reset(PACKS);
        map_packs_file_reset();
    zvd_fetch_set_done_hook(PACKS, pack_done_record);
    bool moved = false;
    const std::string where = "{\"source_id\":\"zevra_mappacks\",\"url_template\":\"" + web.url("/mp/manifest.json") + "\"}";
    // The lambda captures nothing so that it can serve as a plain callback, and moved reaches it
    // through the user pointer. An error leaves moved false, and the wait below then runs out and
    // prints the station's output.
    ASSERT_EQ(zevra_client_call(c, "set_inet_source", where.c_str(),
                                [](const char *, const char *err, void *u) { *static_cast<bool *>(u) = !err; }, &moved),
              0);
    ASSERT_TRUE(until([&] { return moved; })) << z.output();

    // "Get the list": the station fetches it; the client asks again while it is being fetched.
    zvd_fetch_list(PACKS, c, true);
    // Having a list is not enough, since the station also answers while it is still fetching. The
    // engine tick inside until repeats the ask until the state has changed and the offer is there.
    ASSERT_TRUE(until([&] {
        const zv_dist_inet *cat = zvd_fetch_inet(PACKS);
        return cat->have && std::string(cat->list_state) != "fetching" && zvd_fetch_offer(PACKS, "alps");
    }))
        << zvd_fetch_inet(PACKS)->list_state << " " << zvd_fetch_inet(PACKS)->list_error << z.output();
    const zvd_pack_offer *offer = zvd_fetch_offer(PACKS, "alps");
    EXPECT_STREQ(offer->pack_title, "The Alps");
    EXPECT_TRUE(offer->has_box);
    EXPECT_EQ(offer->pack_bytes, static_cast<int64_t>(pack.size()));

    pack_start(c, "alps", store.get());
    ASSERT_TRUE(until([&] { return g_pack_done.calls == 1; })) << zvd_fetch_status(PACKS) << z.output();
    EXPECT_TRUE(g_pack_done.ok) << g_pack_done.message;
    EXPECT_TRUE(statuses.count("Downloading The Alps on the station..."));
    EXPECT_TRUE(statuses.count("Copying The Alps from the station: 0%"));
    int percents = 0;
    // rfind with position 0 matches only at the start of the text, so this counts the different
    // percentages shown during the copy.
    for (const std::string &s : statuses)
        if (s.rfind("Copying The Alps from the station: ", 0) == 0) percents++;
    EXPECT_GE(percents, 3) << "one status per chunk";
    EXPECT_TRUE(statuses.count("Verifying The Alps..."));
    EXPECT_EQ(station_files(folder), std::set<std::string>{"alps.zvpk"});
    ASSERT_NE(map_packs_find(store.get(), "alps"), nullptr);

    // The station's copy damaged on its disk, same size: the client's check refuses it.
    char msg[200];
    // Removing the installed pack empties the client's folder, so the later check for no files
    // shows that the refused copy left nothing behind.
    ASSERT_TRUE(map_packs_remove(store.get(), "alps", msg, sizeof msg)) << msg;
    // The station keeps its own copy under the temp folder, apart from the client's folder in
    // "client/mappacks".
    const std::string station_copy = tmp.path + "/mappacks/alps.zvpk";
    ASSERT_TRUE(std::filesystem::exists(station_copy));
    {
        // Opened for reading and writing without truncation, so only byte 1000 changes, by its
        // lowest bit, and the size stays the same. The seek before put is required when a stream
        // turns from reading to writing. The block closes the file, which puts the byte on disk
        // before the next download.
        std::fstream f(station_copy, std::ios::in | std::ios::out | std::ios::binary);
        char ch = 0;
        f.seekg(1000);
        f.get(ch);
        f.seekp(1000);
        f.put(static_cast<char>(ch ^ 1));
    }
    pack_start(c, "alps", store.get());
    // The hook's count runs on over both downloads, so the second ending is call 2.
    ASSERT_TRUE(until([&] { return g_pack_done.calls == 2; })) << zvd_fetch_status(PACKS) << z.output();
    EXPECT_FALSE(g_pack_done.ok);
    EXPECT_EQ(g_pack_done.message,
              "The Alps not installed: Not installed: the file is damaged (its checksum does not match the list).");
    EXPECT_EQ(station_files(folder), std::set<std::string>{});
    EXPECT_STREQ(zvd_fetch_failure(PACKS, "alps"),
                 "Not installed: the file is damaged (its checksum does not match the list).");

    // The engine is reset while the store and the client it used still exist. The station is
    // stopped last, and its exit code must be 0.
    zvd_fetch_reset(PACKS);
        map_packs_file_reset();
    map_packs_free(store.get());
    zevra_client_destroy(c);
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace

}  // namespace map_pack_station_test
