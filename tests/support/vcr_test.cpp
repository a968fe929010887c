// Recorded drawing calls: the op stream's bytes for each kind of field, the texture versions, a
// barrier in the middle of a block (drawn in order, on a real window) and the replay.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/rl/vcr.h"
#include "tests/support/rl_window.h"

namespace vcr_test {

namespace {

// Expected stream bytes, written field by field in little-endian order.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes &i32(int32_t v) {
        // Shifting the unsigned value puts the low byte first on any host: 300 becomes 44, 1, 0, 0
        // and -2 becomes 254, 255, 255, 255.
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    // Writes the bit pattern, not a converted value: 1.5f is 0x3FC00000, so the bytes are 0, 0,
    // 192, 63.
    Bytes &f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return i32(int32_t(v));
    }
    Bytes &col(Color c) {
        b.insert(b.end(), {c.r, c.g, c.b, c.a});
        return *this;
    }
    Bytes &raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
};

// Returns a copy, so a result stays as it was whatever the next recording does to the block.
std::vector<uint8_t> stream() {
    const vcr_block *blk = vcr_block_state();
    return std::vector<uint8_t>(blk->ops.data, blk->ops.data + blk->ops.used);
}

// Each result is compared with the bytes of its own calls alone, so this relies on
// vcr_record_begin() starting with an empty stream.
std::vector<uint8_t> record(const std::function<void()> &calls) {
    vcr_record_begin();
    calls();
    vcr_record_end();
    return stream();
}

// Four different channel values, so that swapped colour bytes would show.
constexpr Color kC{1, 2, 3, 4};

// One table row: the calls to record and the exact stream they must leave.
struct Case {
    const char *name;
    std::function<void()> calls;
    Bytes want;
};

// A record opens with its op number as a 32-bit word, followed by its fields. Text carries a
// length that counts the closing zero and is then padded to whole words: "abcd" has length 5 and
// takes 8 bytes.
TEST(VcrRecording, OpsAreRecordedAsTheirBytes) {
    const Vector2 pts[2] = {{1, 2}, {3, 4}};
    const Case cases[] = {
        {"DrawRectangleRec: op 23, four floats, four colour bytes",
         [] { vcr_DrawRectangleRec({1.5f, -2, 300, 0.25f}, kC); },
         Bytes().i32(23).f32(1.5f).f32(-2).f32(300).f32(0.25f).col(kC)},
        {"DrawText of 3 characters: one word of text with its zero",
         [] { vcr_DrawText("abc", 5, 6, 18, kC); },
         Bytes().i32(28).i32(4).raw({'a', 'b', 'c', 0}).i32(5).i32(6).i32(18).col(kC)},
        {"DrawText of 4 characters: two words",
         [] { vcr_DrawText("abcd", 5, 6, 18, kC); },
         Bytes().i32(28).i32(5).raw({'a', 'b', 'c', 'd', 0, 0, 0, 0}).i32(5).i32(6).i32(18).col(kC)},
        {"DrawText of no text: length 1, the empty text",
         [] { vcr_DrawText(nullptr, 5, 6, 18, kC); },
         Bytes().i32(28).i32(1).raw({0, 0, 0, 0}).i32(5).i32(6).i32(18).col(kC)},
        {"DrawLineStrip with a negative count: the count and no points",
         [&] { vcr_DrawLineStrip(pts, -2, kC); },
         Bytes().i32(13).i32(-2).col(kC)},
        {"DrawLineStrip with two points",
         [&] { vcr_DrawLineStrip(pts, 2, kC); },
         Bytes().i32(13).i32(2).f32(1).f32(2).f32(3).f32(4).col(kC)},
        {"BeginScissorMode and EndScissorMode",
         [] { vcr_BeginScissorMode(1, 2, 3, 4), vcr_EndScissorMode(); },
         Bytes().i32(1).i32(1).i32(2).i32(3).i32(4).i32(2)},
        {"DrawRectangleGradientV: the two colours in order",
         [] { vcr_DrawRectangleGradientV(1, 2, 3, 4, kC, Color{9, 8, 7, 6}); },
         Bytes().i32(20).i32(1).i32(2).i32(3).i32(4).col(kC).col({9, 8, 7, 6})},
        {"DrawTexturePro: texture, its version, source, dest, origin, rotation, tint",
         [] { vcr_DrawTexturePro(Texture2D{8191, 2, 3, 1, 7}, {0, 0, 2, -3}, {10, 20, 4, 6}, {1, 1}, 90, kC); },
         Bytes().i32(30).i32(8191).i32(2).i32(3).i32(1).i32(7).i32(int32_t(vcc_tex_ver(8191)))
             .f32(0).f32(0).f32(2).f32(-3).f32(10).f32(20).f32(4).f32(6).f32(1).f32(1).f32(90).col(kC)},
    };
    // A mismatch is reported under the row's name and the remaining rows still run.
    for (const Case &c : cases) EXPECT_EQ(record(c.calls), c.want.b) << c.name;
    EXPECT_EQ(vcr_block_state()->reason, 0);
}

// One block ends with the clip still open and the other closes it, so the flag has to be set by
// the begin op and cleared by the end op.
TEST(VcrRecording, ClipOpenFlagFollowsTheLastClipOp) {
    record([] { vcr_BeginScissorMode(0, 0, 1, 1); });
    EXPECT_TRUE(vcr_block_state()->clip_open);
    record([] { vcr_BeginScissorMode(0, 0, 1, 1), vcr_EndScissorMode(); });
    EXPECT_FALSE(vcr_block_state()->clip_open);
}

// Ids 8191 and 8192 lie on either side of the limit. Past it an id reads as version 0, and drawing
// with it leaves a reason on the block.
TEST(VcrRecording, TextureIdOutOfRangeMarksTheBlock) {
    record([] { vcr_DrawTexturePro(Texture2D{8192, 2, 2, 1, 7}, {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0}, 0, kC); });
    EXPECT_EQ(vcr_block_state()->reason, VCR_REASON_TEXTURE_ID);
    EXPECT_EQ(vcc_tex_ver(8192), 0u);
    EXPECT_FALSE(vcc_tex_in_range(8192));
    EXPECT_TRUE(vcc_tex_in_range(8191));
}

// The first 3 bytes pad to 4 in a buffer of 4096. Another 5000 need no padding and make 5004,
// which no longer fits, so the capacity doubles to 8192. A reset keeps the memory for reuse; only
// the free gives it up.
TEST(VcrRecording, BufferPadsEveryRecordToWholeWordsAndGrowsByDoubling) {
    vcc_buf b;
    vcc_buf_put(&b, "xyz", 3);
    EXPECT_EQ(b.used, 4u);
    EXPECT_EQ(b.cap, 4096u);
    // The padding must be zero rather than leftover memory, or equal calls could give different
    // streams.
    EXPECT_EQ(b.data[3], 0);
    std::vector<uint8_t> big(5000, 7);
    vcc_buf_put(&b, big.data(), big.size());
    EXPECT_EQ(b.used, 5004u);
    EXPECT_EQ(b.cap, 8192u);
    vcc_buf_reset(&b);
    EXPECT_EQ(b.used, 0u);
    EXPECT_EQ(b.cap, 8192u);
    vcc_buf_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.cap, 0u);
}

// The empty block sets a known state that the two later calls must leave alone. Inside a block
// rlPushMatrix would be a barrier; here it must not set cut_short.
TEST(VcrRecording, OutsideABlockCallsOnlyDraw) {
    vcr_record_begin();
    vcr_record_end();
    vcr_DrawRectangle(0, 0, 1, 1, kC);
    vcr_rlPushMatrix();
    EXPECT_EQ(vcr_block_state()->ops.used, 0u);
    EXPECT_FALSE(vcr_block_state()->cut_short);
}

// Opaque colours replace what is under them instead of blending, so pixels can be compared
// exactly.
constexpr Color kBack{0, 0, 0, 255};
constexpr Color kRed{255, 0, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};

// The rectangles overlap from (30, 30) to (59, 59), which makes the drawing order visible: if the
// red one waited for vcr_record_end(), it would cover the blue.
TEST(VcrRecording, BarrierDrawsWhatWasRecordedThenTheRestInOrder) {
    RlWindow w;
    ASSERT_TRUE(w.open(200, 120));
    BeginDrawing();
    ClearBackground(kBack);
    vcr_record_begin();
    vcr_DrawRectangle(10, 10, 50, 50, kRed);
    vcr_rlPushMatrix();  // a barrier: the red rectangle is drawn now, the rest directly
    vcr_DrawRectangle(30, 30, 50, 50, kBlue);
    vcr_rlPopMatrix();
    vcr_record_end();
    // Read before EndDrawing() swaps the buffers, while this frame is still the one being drawn.
    Image im = LoadImageFromScreen();
    EndDrawing();
    const vcr_block *blk = vcr_block_state();
    EXPECT_TRUE(blk->cut_short);
    EXPECT_EQ(blk->reason, VCR_REASON_BARRIER);
    ASSERT_NE(blk->barrier_name, nullptr);
    EXPECT_STREQ(blk->barrier_name, "rlPushMatrix");
    // An op word, four integers and a colour: 24 bytes. The barrier and the blue rectangle add
    // nothing.
    EXPECT_EQ(blk->ops.used, 4u + 16u + 4u) << "only the call before the barrier is in the stream";
    // The later rectangle keeps its colour where they overlap.
    EXPECT_TRUE(ColorIsEqual(GetImageColor(im, 15, 15), kRed)) << rl_colour_text(GetImageColor(im, 15, 15));
    // (40, 40) lies in both rectangles, while (15, 15) is only in the red and (70, 70) only in the
    // blue.
    EXPECT_TRUE(ColorIsEqual(GetImageColor(im, 40, 40), kBlue)) << rl_colour_text(GetImageColor(im, 40, 40));
    EXPECT_TRUE(ColorIsEqual(GetImageColor(im, 70, 70), kBlue)) << rl_colour_text(GetImageColor(im, 70, 70));
    UnloadImage(im);
}

// Draws one scene directly and once more through a recording, then compares the two whole frames
// byte by byte.
TEST(VcrRecording, ReplayDrawsTheSamePixelsAsDrawingDirectly) {
    RlWindow w;
    ASSERT_TRUE(w.open(200, 120));
    Font f = vcr_LoadFontEx("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 16, nullptr, 0);
    // Both frames come from this one function, so only the path differs: outside a block the same
    // calls draw at once.
    auto draw = [&] {
        vcr_BeginScissorMode(0, 0, 150, 100);
        vcr_DrawRectangleRec({5, 5, 60, 30}, kRed);
        vcr_DrawText("abc", 10, 40, 12, kBlue);
        vcr_DrawTextEx(f, "Zevra", {10, 60}, 16, 0, Color{0, 200, 0, 255});
        vcr_DrawCircle(120, 50, 20, Color{200, 200, 0, 255});
        vcr_EndScissorMode();
    };
    auto shot = [&](bool recorded) {
        BeginDrawing();
        ClearBackground(kBack);
        if (recorded) {
            vcr_record_begin();
            draw();
            vcr_record_end();
            vcr_replay_all();
        } else {
            draw();
        }
        Image im = LoadImageFromScreen();
        EndDrawing();
        return im;
    };
    Image direct = shot(false), replayed = shot(true);
    ASSERT_EQ(direct.width, replayed.width);
    // Four bytes a pixel, so a 200 x 120 image has 96000.
    const size_t len = size_t(direct.width) * direct.height * 4;
    EXPECT_EQ(std::memcmp(direct.data, replayed.data, len), 0);
    // Only the DrawTextEx call is given a Font, and the block holds that single entry; DrawText
    // adds none.
    EXPECT_EQ(vcr_block_state()->fonts.used, sizeof(Font));
    // A pixel inside the red rectangle shows that the frames are not equal merely because both are
    // blank.
    EXPECT_TRUE(ColorIsEqual(GetImageColor(replayed, 20, 20), kRed));
    UnloadImage(direct);
    UnloadImage(replayed);
    vcr_UnloadFont(f);
}

// The filter, the wrap and the unload each raise the version by exactly one, though none of them
// is made while recording.
TEST(VcrRecording, TextureChangesBumpTheVersionEvenOutsideABlock) {
    RlWindow w;
    ASSERT_TRUE(w.open(64, 64));
    Image im = GenImageColor(2, 2, WHITE);
    const Texture2D t = vcr_LoadTextureFromImage(im);
    UnloadImage(im);
    ASSERT_NE(t.id, 0u);
    // The id may have served an earlier texture in this process, so the later checks count from v0
    // instead of a fixed number.
    const uint32_t v0 = vcc_tex_ver(t.id);
    EXPECT_GE(v0, 1u) << "making the texture counts";
    vcr_SetTextureFilter(t, TEXTURE_FILTER_BILINEAR);
    EXPECT_EQ(vcc_tex_ver(t.id), v0 + 1);
    vcr_SetTextureWrap(t, TEXTURE_WRAP_CLAMP);
    EXPECT_EQ(vcc_tex_ver(t.id), v0 + 2);
    // A draw recorded now carries the new version.
    const auto ops = record([&] { vcr_DrawTexturePro(t, {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0}, 0, WHITE); });
    uint32_t recorded;
    // The version comes after the op word and the five texture integers, 6 x 4 = 24 bytes in.
    std::memcpy(&recorded, ops.data() + 24, 4);
    EXPECT_EQ(recorded, v0 + 2);
    vcr_UnloadTexture(t);
    // Unloading counts too, so a new texture that is given the same id does not pass for the old
    // one.
    EXPECT_EQ(vcc_tex_ver(t.id), v0 + 3);
}

}  // namespace

}  // namespace vcr_test
