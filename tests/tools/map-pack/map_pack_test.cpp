// The map pack converter as an operator runs it: tools/map-pack/map_pack.py cuts a small box round
// Pitcairn Island from Debian's GSHHG and Natural Earth data; the client's reader loads the pack
// whole; a real zevrad whose map pack list is the converter's folder lists it and hands it out
// byte for byte; and the real zevra-client under the test's own X server draws the island's
// coastline at a zoom where the base map (GSHHG at low resolution, which has no Pitcairn) draws
// none: coast pixels before the pack is installed and after, in one view.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/map/map_colors.h"
#include "client/repository/map_packs.h"
#include "client/repository/mappack.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace map_pack_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

const std::string CONVERTER = std::string(ZEVRA_SOURCE_DIR) + "/tools/map-pack/map_pack.py";
const std::string PITCAIRN = "pitcairn=box:-25.15,-130.2,-25.0,-130.0:Pitcairn Island";

struct run_result {
    int code = -1;
    std::string out;
};

run_result convert(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> all = {CONVERTER};
    all.insert(all.end(), args.begin(), args.end());
    TestChild c;
    run_result r;
    if (!c.start("/usr/bin/python3", all, dir)) return r;
    r.code = c.wait_exit(test_wait_ms(120000));
    r.out = c.output();
    return r;
}

// The converter's folder, made once for the program's cases.
struct Made {
    TestTempDir dir{"zevra-map-pack"};
    std::string out, pack;
    run_result run;
};
Made *g = nullptr;

class MapPack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Made;
        g->out = g->dir.path + "/packs";
        g->pack = g->out + "/pitcairn.zvpk";
        g->run = convert(g->dir.path, {"--out", g->out, "--pack", PITCAIRN});
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
    void SetUp() override { ASSERT_EQ(g->run.code, 0) << g->run.out; }
};

TEST_F(MapPack, TheReaderLoadsTheCutRegionWithItsCoastAndTown) {
    mappack p{};
    char err[256] = {};
    ASSERT_TRUE(mappack_load_file(g->pack.c_str(), false, &p, err, sizeof err)) << err;
    EXPECT_STREQ(p.pack_id, "pitcairn");
    EXPECT_STREQ(p.title, "Pitcairn Island");
    EXPECT_NE(std::string(p.license).find("GNU Lesser General Public License"), std::string::npos);
    EXPECT_NE(std::string(p.attribution).find("GSHHG"), std::string::npos);
    // The pack's box lies in the box asked for.
    EXPECT_GE(p.box.south, -251500);
    EXPECT_LE(p.box.north, -250000);
    EXPECT_GE(p.box.west, -1302000);
    EXPECT_LE(p.box.east, -1300000);
    uint32_t coast = 0, coast_points = 0;
    bool town = false;
    for (uint32_t i = 0; i < p.feature_count; i++) {
        const mappack_feature &f = p.features[i];
        if (f.layer == 1 && f.cls == 1) {
            coast++;
            coast_points += f.point_count;
        }
        town |= f.layer == 2 && std::string(mappack_name(&p, f.name)) == "Pitcairn";
    }
    EXPECT_GE(coast, 1u);
    EXPECT_GE(coast_points, 8u);
    EXPECT_TRUE(town) << "the time zone's town";
    mappack_free(&p);
}

TEST_F(MapPack, ARegionItCannotCutIsRefusedWithASentence) {
    const struct {
        std::string pack, says;
    } rows[] = {
        {"x=box:1,2,3", "a box is SOUTH,WEST,NORTH,EAST in degrees"},
        {"x=box:10,20,5,30", "a box is SOUTH,WEST,NORTH,EAST in degrees"},
        {"x=state:ZZ-QQ", "no state with the code ZZ-QQ"},
        {"Big_Pack=country:IS", "its ID of a to z, 0 to 9 and -"},
        {"ru=country:RU", "packs stay within 30 by 40 degrees"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pack);
        const run_result res = convert(g->dir.path, {"--out", g->dir.path + "/refused", "--pack", r.pack,
                                                     "--regions-cache", g->out + "/ne_regions.tsv"});
        EXPECT_NE(res.code, 0);
        EXPECT_NE(res.out.find(r.says), std::string::npos) << res.out;
    }
    EXPECT_FALSE(std::filesystem::exists(g->dir.path + "/refused/x.zvpk"));
}

TEST_F(MapPack, AStationListsThePacksOfItsFolderAndHandsThemOut) {
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/station", port,
                        {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << z.output();
    const std::string set = op.cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_mappacks\",\"url_template\":\"file://" +
                                   g->out + "/manifest.json\"");
    ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
    // Another source cannot read files of the station.
    const std::string other = op.cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_applets\",\"url_template\":\"file://" +
                                     g->out + "/manifest.json\"");
    EXPECT_NE(other.find("the address must start with https://"), std::string::npos) << other;
    op.cmd("\"command\":\"list_map_packs\",\"refresh\":true");
    const std::string list =
        op.cmd_until("\"command\":\"list_map_packs\"", {"\"manifest_state\":\"ready\"", "\"pack_id\":\"pitcairn\""}, 30000);
    ASSERT_NE(list.find("\"pack_title\":\"Pitcairn Island\""), std::string::npos) << list << z.output();
    EXPECT_NE(list.find("\"bbox_deg\":[-25.1500,-130.2000,-25.0000,-130.0000]"), std::string::npos) << list;
    op.cmd("\"command\":\"fetch_map_pack\",\"pack_id\":\"pitcairn\"");
    op.cmd_until("\"command\":\"get_map_pack\",\"pack_id\":\"pitcairn\"", {"\"download_state\":\"ready\""}, 30000);
    const std::string file = test_read_file(g->pack);
    const std::string chunk = op.cmd("\"command\":\"get_map_pack\",\"pack_id\":\"pitcairn\",\"offset\":0,\"length\":45000");
    char *b64 = json_get_string(chunk.c_str(), "chunk_b64");
    ASSERT_NE(b64, nullptr) << chunk;
    std::string bytes(std::strlen(b64), '\0');
    const int64_t n = base64_decode(b64, std::strlen(b64), bytes.data(), bytes.size());
    std::free(b64);
    ASSERT_LT(file.size(), 45000u);
    EXPECT_EQ(bytes.substr(0, size_t(std::max<int64_t>(0, n))), file);
}

// A colour as the screen shows it (0xRRGGBB), and a coast's colour under the night shade where it is
// night on the island (the client's clock is the real one, so the island is in the dark for half of
// each day): the coast blended with the shade.
uint32_t rgb(Color c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
uint32_t under_shade(Color coast, Color shade) {
    auto mix = [&](int s, int c) { return uint32_t((s * shade.a + c * (255 - shade.a) + 127) / 255); };
    return mix(shade.r, coast.r) << 16 | mix(shade.g, coast.g) << 8 | mix(shade.b, coast.b);
}

bool near_colour(uint32_t p, uint32_t c) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((p >> shift) & 0xff) - int((c >> shift) & 0xff)) > 2) return false;
    return true;
}

// Coast-coloured pixels in the map area: a pack's coast in the night and the day theme, each in
// daylight or under its theme's night shade.
int coast_pixels(const XwdShot &s) {
    static const uint32_t coast[] = {
        rgb(map_color_in(0, MAP_C_WATER_COAST)), rgb(map_color_in(1, MAP_C_WATER_COAST)),
        under_shade(map_color_in(0, MAP_C_WATER_COAST), map_color_in(0, MAP_C_NIGHT_SHADE)),
        under_shade(map_color_in(1, MAP_C_WATER_COAST), map_color_in(1, MAP_C_NIGHT_SHADE))};
    int n = 0;
    for (int y = 130; y < 560 && y < s.h; y++)
        for (int x = 200; x < 820 && x < s.w; x++) {
            const uint32_t p = s.at(x, y);
            n += p == coast[0] || p == coast[1] || near_colour(p, coast[2]) || near_colour(p, coast[3]);
        }
    return n;
}

TEST_F(MapPack, TheClientDrawsTheIslandsCoastWhereTheBaseMapHasNone) {
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    TestTempDir dir{"zevra-map-pack-desk"};
    ASSERT_TRUE(z.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/station", port,
                        {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    const std::string log = dir.path + "/text.log";
    // One view: 12 km of latitude over the window, centred on the island.
    auto shot_of_view = [&](int *pixels) {
        std::filesystem::remove(log);
        TestChild c;
        if (!client_road::start_client(&c, dir, x.name(),
                                       {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                        STATION_PAIR_PASSWORD, "--solo", "--nav", "map:-25.066,-130.1,12", "--text-log",
                                        log}))
            return false;
        const bool centred = wait_for([&] { return log_has(log, "center -25.0660,-130.1000  zoom "); }, 60000);
        XwdShot s;
        // The picture settles once the view is drawn with what is installed: two shots alike.
        int last = -1;
        const bool still = centred && wait_for([&] {
            if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) || s.w < 900) return false;
            const int now = coast_pixels(s);
            const bool same = now == last;
            last = now;
            return same;
        });
        *pixels = last;
        c.signal(SIGTERM);
        c.wait_exit(test_wait_ms(30000));
        return still;
    };
    int before = -1, after = -1;
    ASSERT_TRUE(shot_of_view(&before)) << test_read_file(log);
    // Installed as the Maps tab's "install from a file" installs it.
    map_packs store;
    map_packs_init(&store, (dir.path + "/data/client_data/mappacks").c_str());
    std::filesystem::create_directories(dir.path + "/data/client_data/mappacks");
    map_packs_rescan(&store);
    char msg[256] = {};
    ASSERT_TRUE(map_packs_install_file(&store, g->pack.c_str(), msg, sizeof msg)) << msg;
    map_packs_free(&store);
    ASSERT_TRUE(shot_of_view(&after)) << test_read_file(log);
    EXPECT_LT(before, 20) << "the base map has no Pitcairn";
    EXPECT_GT(after, 150) << "the pack's coastline, before " << before;
}

}  // namespace

}  // namespace map_pack_test
