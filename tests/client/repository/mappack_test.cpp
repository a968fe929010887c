// The map pack reader against fixture files written in a temp folder: each refusal to the exact
// sentence, what it accepts at the edges of the rules, and the decoded body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/repository/mappack.h"
#include "common/compress.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_temp.h"
#include "tests/support/zstd_frame.h"

namespace {

// Two cells of a small pack around 50 N 10 E: a named road and a place.
zvpk_spec good_spec() {
    zvpk_spec s;
    zvpk_cell a, b;
    a.features.push_back(zvpk_line(0, 1, "A1", {{50.0, 10.0}, {50.05, 10.05}}));
    a.features.push_back(zvpk_point(2, 2, "Town", 12000, 50.02, 10.01));
    b.features.push_back(zvpk_line(1, 3, "", {{50.05, 10.05}, {50.1, 10.1}}));
    s.cells = {a, b};
    return s;
}

struct read_result {
    bool ok;
    std::string err;
};

read_result load_file(const std::string &path, bool header_only, mappack *out = nullptr) {
    mappack p;
    char err[256] = "";
    const bool ok = mappack_load_file(path.c_str(), header_only, &p, err, sizeof err);
    if (out) *out = p;
    else mappack_free(&p);
    return {ok, err};
}

void set32(std::string *s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*s)[at + i] = (char)(v >> (8 * i));
}

}  // namespace

TEST(Mappack, RefusalsToTheSentence) {
    TestTempDir dir("mappack");
    const std::string good = zvpk_write(good_spec());
    std::string v2 = good;
    v2[4] = 2;
    zvpk_spec long_id = good_spec();
    long_id.id = std::string(64, 'a');
    zvpk_spec no_sum = good_spec();
    no_sum.checksum = false;
    zvpk_spec bad_union = good_spec();
    bad_union.box_given = true;
    bad_union.south = 500000, bad_union.west = 100000, bad_union.north = 501500, bad_union.east = 101500;
    std::string flags = good;
    flags[6] = 1;
    std::string no_body_size = good;
    set32(&no_body_size, 16, 0);
    struct file_case {
        const char *name;
        std::string bytes;
        bool header_only;
        std::string want;  // "%s" stands for the path
    };
    const file_case cases[] = {
        {"47 bytes", good.substr(0, 47), true, "%s is too short to be a map pack"},
        {"version 2", v2, true, "map pack version 2; this build reads version 1"},
        {"64-byte id", zvpk_write(long_id), true, "the pack id is 64 bytes, more than 63"},
        {"a byte more", good + "x", true, ""},  // filled in below: the sizes
        {"no checksum", zvpk_write(no_sum), false, "the zstd frame carries no checksum"},
        {"box not the union", zvpk_write(bad_union), true, "the pack's box is not the union of its cells"},
        {"flags", flags, true, "unknown header flags 0x0001"},
        {"body size 0", no_body_size, true, "body size 0 is out of range"},
        {"not a pack", std::string(60, 'Z'), true, "not a map pack (no ZVPK mark)"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/p.zvpk";
        ASSERT_TRUE(test_write_file(path, c.bytes));
        std::string want = c.want;
        if (want.empty()) {
            const uint32_t hs = (uint8_t)good[8] | (uint8_t)good[9] << 8, fs = (uint8_t)good[12] | (uint8_t)good[13] << 8;
            want = "the file is " + std::to_string(good.size() + 1) + " bytes; the header says " + std::to_string(hs) +
                   " + " + std::to_string(fs);
        }
        if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
        const read_result r = load_file(path, c.header_only);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, want);
        if (c.header_only) {
            const read_result whole = load_file(path, false);
            EXPECT_FALSE(whole.ok);
            EXPECT_EQ(whole.err, want) << "the whole file fails the same way";
        }
    }
    // The same 47 bytes in memory; the message cut to the caller's buffer.
    mappack p;
    char err[64];
    EXPECT_FALSE(mappack_load_mem(reinterpret_cast<const uint8_t *>(good.data()), 47, &p, err, sizeof err));
    EXPECT_STREQ(err, "too short for a map pack header (47 bytes)");
    char tiny[8];
    EXPECT_FALSE(mappack_load_mem(reinterpret_cast<const uint8_t *>(good.data()), 47, &p, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "too sho");
    EXPECT_EQ(p.cells, nullptr);
    EXPECT_FALSE(load_file(dir.path + "/missing.zvpk", true).ok);
    EXPECT_EQ(load_file(dir.path + "/missing.zvpk", true).err, "cannot open " + dir.path + "/missing.zvpk");
}

TEST(Mappack, AcceptsTheEdgesOfTheRules) {
    // Overlapping cells whose union is the box.
    zvpk_spec overlap;
    zvpk_cell a, b;
    a.features.push_back(zvpk_line(0, 2, "Way", {{10.0, 20.0}, {10.2, 20.2}}));
    b.features.push_back(zvpk_line(0, 2, "Way", {{10.1, 20.1}, {10.3, 20.3}}));
    overlap.cells = {a, b};
    // A point exactly on the cell's north-east corner (the cell's box given, the point on it).
    zvpk_spec corner;
    zvpk_cell c;
    c.box_given = true;
    c.south = 100000, c.west = 200000, c.north = 101000, c.east = 201000;
    c.features.push_back(zvpk_point(2, 1, "First", 100, 10.0, 20.0));
    c.features.push_back(zvpk_point(2, 1, "Last", 7, 10.1, 20.1));
    corner.cells = {c};
    const zvpk_spec specs[] = {overlap, corner, good_spec()};
    for (const zvpk_spec &s : specs) {
        const std::string bytes = zvpk_write(s);
        mappack p;
        char err[256] = "";
        ASSERT_TRUE(mappack_load_mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &p, err, sizeof err))
            << err;
        EXPECT_TRUE(p.body_loaded);
        mappack_free(&p);
    }
    // The corner pack: the last string's index equals the string count.
    const std::string bytes = zvpk_write(corner);
    mappack p;
    char err[256] = "";
    ASSERT_TRUE(mappack_load_mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &p, err, sizeof err));
    ASSERT_EQ(p.string_count, 2u);
    EXPECT_EQ(p.features[1].name, 2u);
    EXPECT_STREQ(mappack_name(&p, 2), "Last");
    EXPECT_STREQ(mappack_name(&p, 3), "");
    EXPECT_STREQ(mappack_name(&p, 0), "");
    EXPECT_EQ(p.points[1].lat, 101000);
    EXPECT_EQ(p.points[1].lon, 201000);
    mappack_free(&p);
}

TEST(Mappack, HeaderOnlyThenBodyDecoded) {
    TestTempDir dir("mappack-body");
    const std::string path = dir.path + "/good.zvpk";
    ASSERT_TRUE(test_write_file(path, zvpk_write(good_spec())));
    mappack p;
    char err[256] = "";
    ASSERT_TRUE(mappack_load_file(path.c_str(), true, &p, err, sizeof err)) << err;
    EXPECT_FALSE(p.body_loaded);
    EXPECT_STREQ(p.pack_id, "test-pack");
    EXPECT_STREQ(p.attribution, "Test data");
    ASSERT_EQ(p.cell_count, 2u);
    EXPECT_EQ(p.cells[1].first_feature, 0u);
    EXPECT_STREQ(mappack_name(&p, 1), "") << "no names before the body";
    EXPECT_EQ(mappack_body_memory(&p), 0u);
    EXPECT_EQ(p.box.south, 500000);
    EXPECT_EQ(p.box.east, 101000);
    mappack_free(&p);
    ASSERT_TRUE(mappack_load_file(path.c_str(), false, &p, err, sizeof err)) << err;
    ASSERT_TRUE(p.body_loaded);
    ASSERT_EQ(p.feature_count, 3u);
    EXPECT_EQ(p.point_count, 5u);
    EXPECT_EQ(p.cells[1].first_feature, 2u);
    const mappack_feature &town = p.features[1];
    EXPECT_EQ(town.layer, MAPPACK_PLACES);
    EXPECT_EQ(town.value, 12000u);
    EXPECT_STREQ(mappack_name(&p, town.name), "Town");
    EXPECT_EQ(p.features[2].name, 0u) << "no name";
    EXPECT_EQ(p.features[0].box.north, 500500);
    // 8 a point, 36 a feature, 4 a string and its bytes: "A1", "Town".
    EXPECT_EQ(mappack_body_memory(&p), 5u * 8 + 3u * 36 + 2u * 4 + 3 + 5);
    mappack_unload_body(&p);
    EXPECT_FALSE(p.body_loaded);
    EXPECT_EQ(p.cell_count, 2u) << "the header stays";
    mappack_free(&p);
    mappack_free(nullptr);
    mappack_unload_body(nullptr);
}

// The body's rules, each broken in a copy of a good pack's decompressed body or frame: the
// sentence, and the pack left with its header and no body.
TEST(Mappack, BodyRefusalsToTheSentence) {
    const std::string file = zvpk_write(good_spec());
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    mappack head;
    char err[256] = "";
    ASSERT_TRUE(mappack_read_header(bytes, file.size(), file.size(), &head, err, sizeof err)) << err;
    const std::string frame = file.substr(head.header_size);
    std::string body(head.body_size, '\0');
    ASSERT_EQ(compression_decompress(COMPRESSION_ZSTD, nullptr, frame.data(), frame.size(), body.data(), body.size()),
              (int64_t)body.size());
    // Cell 0's block: feature count, header length, the road's header (layer/class, name, points),
    // the place's header, then the coordinates, whose first step is 0 (the cell's south-west corner).
    const size_t cell0 = head.cells[0].offset, coords0 = cell0 + 2 + (uint8_t)body[cell0 + 1];
    ASSERT_EQ(body[coords0], 0);
    struct body_case {
        const char *name;
        size_t at;
        char byte;
        std::string want;
    };
    const body_case bodies[] = {
        {"a string count past the body", 0, (char)0xff, "bad string count"},
        {"a zero byte in a string", 2, 0, "string 0 holds a zero byte"},
        {"a feature count that is not the index's", cell0, 3, "cell 0: 3 features, the index says 2"},
        {"layer 7", cell0 + 2, (char)0xe1, "cell 0: unknown layer 7 class 1"},
        {"class 0", cell0 + 2, 0, "cell 0: unknown layer 0 class 0"},
        {"a name past the string table", cell0 + 3, 3, "cell 0: bad name"},
        {"a line of one point", cell0 + 4, 1, "cell 0: a line of fewer than 2 points"},
        {"a line of more points than its coordinates hold", cell0 + 4, 20,
         "cell 0: more points than the body can hold"},
        {"a first point south of the cell", coords0, 1, "cell 0: a point lies outside the cell's extent"},
    };
    for (const body_case &c : bodies) {
        SCOPED_TRACE(c.name);
        std::string broken = body;
        broken[c.at] = c.byte;
        EXPECT_FALSE(mappack_decode_body(&head, reinterpret_cast<const uint8_t *>(broken.data()), broken.size(), err,
                                         sizeof err));
        EXPECT_STREQ(err, c.want.c_str());
        EXPECT_FALSE(head.body_loaded);
        EXPECT_EQ(head.features, nullptr);
        EXPECT_EQ(head.cell_count, 2u) << "the header stays";
    }
    EXPECT_FALSE(mappack_decode_body(&head, reinterpret_cast<const uint8_t *>(body.data()), body.size() - 1, err,
                                     sizeof err));
    EXPECT_EQ(std::string(err), "the body is " + std::to_string(body.size() - 1) + " bytes; the header says " +
                                    std::to_string(body.size()));
    // The index's extent of a cell wider than its points, and the first cell's block moved.
    mappack_box wide = head.cells[1].box;
    head.cells[1].box.north += 10;
    EXPECT_FALSE(mappack_decode_body(&head, reinterpret_cast<const uint8_t *>(body.data()), body.size(), err, sizeof err));
    EXPECT_STREQ(err, "cell 1: its extent in the index is not its points' extent");
    head.cells[1].box = wide;
    head.cells[0].offset++;
    EXPECT_FALSE(mappack_decode_body(&head, reinterpret_cast<const uint8_t *>(body.data()), body.size(), err, sizeof err));
    EXPECT_STREQ(err, "the first cell does not start right after the string table");
    head.cells[0].offset--;

    // The frame: one byte after it, a byte of its checksum changed, no recorded size.
    std::string damaged = frame;
    damaged.back() ^= 0x5a;
    const std::string sizeless = test_zstd_frame(body, true, false);
    struct frame_case {
        const char *name;
        std::string bytes;
        std::string want;
    };
    const frame_case frames[] = {
        {"a byte after the frame", frame + "x", "the body is not exactly one zstd frame"},
        {"a changed checksum", damaged, "the zstd frame does not decompress (damaged)"},
        {"no recorded size", sizeless, "the zstd frame does not record the body's size"},
    };
    for (const frame_case &c : frames) {
        SCOPED_TRACE(c.name);
        head.frame_size = (uint32_t)c.bytes.size();
        EXPECT_FALSE(mappack_load_body(&head, reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), err,
                                       sizeof err));
        EXPECT_STREQ(err, c.want.c_str());
        EXPECT_FALSE(head.body_loaded);
    }
    head.frame_size = (uint32_t)frame.size();
    EXPECT_FALSE(mappack_load_body(&head, reinterpret_cast<const uint8_t *>(frame.data()), frame.size() - 1, err,
                                   sizeof err));
    EXPECT_EQ(std::string(err), "the frame is " + std::to_string(frame.size() - 1) + " bytes; the header says " +
                                    std::to_string(frame.size()));
    ASSERT_TRUE(mappack_load_body(&head, reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), err, sizeof err))
        << err;
    EXPECT_EQ(head.feature_count, 3u);
    mappack_free(&head);
}

// Every count against the bytes it needs and the memory it would take, before anything is
// decompressed or allocated: a pack of places that compresses to almost nothing is refused at
// its header with the reason, and a body is decoded exactly up to the memory it may take.
TEST(Mappack, CountsCheckedAgainstTheirBytesAndTheMemoryFirst) {
    std::string short_block = zvpk_write(good_spec());
    mappack head;
    char err[256] = "";
    ASSERT_TRUE(mappack_read_header(reinterpret_cast<const uint8_t *>(short_block.data()), short_block.size(),
                                    short_block.size(), &head, err, sizeof err));
    const size_t index = head.header_size - 2 * MAPPACK_CELL_ENTRY;
    set32(&short_block, index + 24, head.cells[0].length);  // as many features as the block has bytes
    mappack_free(&head);
    struct limit_case {
        const char *name;
        std::string bytes;
        std::string want;
    };
    const limit_case cases[] = {
        {"10^8 places in 34 KB: a body larger than the reader decodes", zvpk_write_places(100000000),
         "the body is 500000010 bytes, more than the 67108864 this client decodes"},
        {"5 x 10^6 places: more decoded than a pack may take", zvpk_write_places(5000000),
         "its 5000000 features need at least 220000000 bytes decoded, more than the 201326592 allowed"},
        {"an index of more features than its block has room for", short_block,
         "cell 0's block is too short for its features"},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_LT(c.bytes.size(), 40000u);
        mappack p;
        EXPECT_FALSE(mappack_load_mem(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), &p,
                                      err, sizeof err));
        EXPECT_STREQ(err, c.want.c_str());
        EXPECT_FALSE(mappack_read_header(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(),
                                         c.bytes.size(), &p, err, sizeof err))
            << "the header alone says it";
        EXPECT_EQ(p.cells, nullptr);
    }
    // A million places at one point: 509 bytes that decode to 44 MB, within the limits.
    const std::string million = zvpk_write_places(1000000);
    mappack p;
    ASSERT_TRUE(mappack_load_mem(reinterpret_cast<const uint8_t *>(million.data()), million.size(), &p, err,
                                 sizeof err))
        << err;
    EXPECT_EQ(mappack_body_memory(&p), 44000000u);
    EXPECT_EQ(p.body_need, 44000000u);
    mappack_free(&p);

    // The body at its exact need loads; a byte less is refused before its tables are made, and
    // the pack keeps its header and learns what the body needs.
    const std::string file = zvpk_write(good_spec());
    ASSERT_TRUE(mappack_read_header(reinterpret_cast<const uint8_t *>(file.data()), file.size(), file.size(),
                                    &head, err, sizeof err));
    EXPECT_EQ(head.body_need, 3u * 44) << "from the header: a feature and its point each";
    const std::string frame = file.substr(head.header_size);
    const uint64_t need = 5u * 8 + 3u * 36 + 2u * 4 + 3 + 5;
    EXPECT_FALSE(mappack_load_body(&head, reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), err,
                                   sizeof err, need - 1));
    EXPECT_EQ(std::string(err), "its body needs " + std::to_string(need) + " bytes decoded, more than the " +
                                    std::to_string(need - 1) + " allowed");
    EXPECT_FALSE(head.body_loaded);
    EXPECT_EQ(head.features, nullptr);
    EXPECT_EQ(head.body_need, need);
    EXPECT_EQ(head.cell_count, 2u);
    ASSERT_TRUE(mappack_load_body(&head, reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), err,
                                  sizeof err, need))
        << err;
    EXPECT_EQ(mappack_body_memory(&head), need);
    mappack_free(&head);
}
