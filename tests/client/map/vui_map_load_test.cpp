// Loading the base map file: the header and record rules, each with its one line on standard
// error or its silence, from fixture files in a temp folder.
#include <gtest/gtest.h>

#include <string>

#include "client/map/vui_map.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_temp.h"

namespace {

std::vector<zvmp_shape> two_shapes() {
    zvmp_shape coast;
    coast.kind = 1;
    coast.points = {{160, 10}, {170, 10}, {-170, 10}};
    zvmp_shape city;
    city.kind = 5;
    city.cls = 2;
    city.name = "Middleton";
    city.points = {{20, 10}};
    return {coast, city};
}

}  // namespace

TEST(VuiMapLoad, HeaderAndRecordRules) {
    TestTempDir dir("vui-map-load");
    const std::string ok3 = zvmp_write(two_shapes(), 3);
    std::string past_end = ok3;
    past_end.pop_back();  // the last record's points run one byte past the end
    zvmp_shape empty;
    empty.kind = 1;
    std::string count_zero = zvmp_write({}, 3);
    struct load_case {
        const char *name;
        std::string bytes;
        int loaded;
        int shapes;
        std::string err;  // "%s" stands for the path
    };
    const load_case cases[] = {
        {"version 3", ok3, 1, 2, ""},
        {"version 0", zvmp_write(two_shapes(), 0), 1, 2, ""},
        {"version 4", zvmp_write(two_shapes(), 4), 0, 0, "[vui_map] bad header magic=0x504d565a ver=4 shapes=2\n"},
        {"no shapes", count_zero, 0, 0, "[vui_map] bad header magic=0x504d565a ver=3 shapes=0\n"},
        {"a record one byte past the end", past_end, 0, 0, ""},
        {"a 0-point shape", zvmp_write({empty}, 3), 1, 1, ""},
        {"short", "ZVMP\\3", 0, 0, "[vui_map] load failed for %s (6 bytes)\n"},
        {"bytes after the last record", ok3 + "tail", 1, 2, ""},
    };
    for (const load_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/world.bin";
        ASSERT_TRUE(test_write_file(path, c.bytes));
        std::string want = c.err;
        if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vui_map_load(path.c_str()), c.loaded);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
        EXPECT_EQ(vui_map_loaded(), c.loaded == 1);
        EXPECT_EQ(vui_map_shape_count(), c.shapes);
        if (c.loaded) {
            EXPECT_EQ(vui_map_load(path.c_str()), 1) << "loaded once";
        }
        vui_map_unload();
        EXPECT_FALSE(vui_map_loaded());
        EXPECT_EQ(vui_map_shape_count(), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(vui_map_load((dir.path + "/none/world.bin").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vui_map] " + dir.path + "/none/world.bin not found; map widget will render empty.\n");
}

// A record claiming more points than the file holds, by a count whose byte size overflows 32 bits.
TEST(VuiMapLoad, PointCountsBeyondTheFileAreTruncatedSilently) {
    TestTempDir dir("vui-map-big");
    std::string bytes = zvmp_write(two_shapes(), 3);
    // The first record's point count (offset 12 + 4) set to 0x20000001: 8 times it wraps in 32 bits.
    bytes[16] = 1, bytes[17] = 0, bytes[18] = 0, bytes[19] = 0x20;
    const std::string path = dir.path + "/world.bin";
    ASSERT_TRUE(test_write_file(path, bytes));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vui_map_load(path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(vui_map_loaded());
}
