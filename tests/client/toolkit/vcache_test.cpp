// The window-picture cache: its hash, keep decisions and mask rectangles as plain functions, and
// its blocks in a real window under an X server of the test's own (software OpenGL), read back
// from the frame buffer: when a block is drawn, kept, reused or refused, what is put back, what
// verify mode finds and the ring probe at a geometry that does not match the camera.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace vcache_test {

namespace {

// A rectangle as "x,y,w,h".
std::string rs(const vcc_rect &r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h);
}

// ---- plain functions ----

TEST(VcacheHash, KnownVectors) {
    // Inputs of three, zero and eight bytes are pinned to exact values, so a change to how the
    // hash mixes or finishes its bytes fails here even if the new hash is just as good.
    EXPECT_EQ(vcc_hash("abc", 3, 0), 0xc15c408c8cc53e85ULL);
    EXPECT_EQ(vcc_hash("", 0, 0), 0x90f8749b0fb13233ULL);
    EXPECT_EQ(vcc_hash("abcdefgh", 8, 0), 0x103fcf95a8a5abbeULL);
    EXPECT_NE(vcc_hash("abc", 3, 1), vcc_hash("abc", 3, 0)) << "the seed takes part";
}

// Steps a keep state with one hash n times, keeping whenever asked; the answers.
std::vector<int> steps(vcc_keep *k, uint64_t hash, uint64_t place, int n, uint64_t *frame) {
    // The caller's frame counter is raised before each step and left at the last frame used, so
    // several calls on one state run on without a repeated frame number.
    std::vector<int> out;
    for (int i = 0; i < n; i++) {
        const int a = vcc_step(k, ++*frame, hash, place, 0);
        // The state cannot know whether a picture was really taken, so a keep has to be reported
        // back with the same frame, hash and place. Without this call no step would ever answer
        // with a reuse.
        if (a == VCC_DRAW_KEEP) vcc_kept(k, *frame, hash, place, 0);
        out.push_back(a);
    }
    return out;
}

TEST(VcacheKeep, AStillBlockIsDrawnThreeTimesKeptOnTheThirdAndReusedFromTheFourth) {
    vcc_keep k;
    uint64_t f = 0;
    std::vector<int> reasons;
    // This loop never reports a keep, so the third step's reason stays 2 even though it asks for
    // one. Steadiness counts repeats of the same hash, so three equal steps give 2.
    for (int i = 0; i < 3; i++) {
        vcc_step(&k, ++f, 7, 9, 0);
        reasons.push_back(k.reason);
    }
    EXPECT_EQ(reasons, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(k.steady, 2);
    vcc_keep k2;
    f = 0;
    // The answers in numbers: 0 draws, 1 draws and keeps, 2 reuses. Frame 3 keeps, frames 4 and 5
    // reuse, which gives the two reuses and the kept frame 3 checked below.
    EXPECT_EQ(steps(&k2, 7, 9, 5, &f), (std::vector<int>{0, 0, 1, 2, 2}));
    EXPECT_EQ(k2.reuses, 2);
    EXPECT_EQ(k2.kept_frame, 3u);
}

TEST(VcacheKeep, ShortLivedPicturesRaiseTheSteadinessNeededAndLongLivedOnesLowerIt) {
    vcc_keep k;
    uint64_t f = 0, h = 100;
    // The need starts at 2 and doubles with each short-lived picture until it stands at 32. The
    // fifth round still raises the level, to 5, but no longer the need.
    const int want[] = {4, 8, 16, 32, 32};
    for (int need : want) {
        // Forty steps are enough at the highest need as well, so every round reaches a kept
        // picture before its calls change.
        steps(&k, h, 1, 40, &f);  // kept, then reused
        ASSERT_TRUE(k.has_picture);
        k.reuses = 2;              // as if reused only twice before its calls changed
        // The changed hash is the same one the next round goes on with, so this step is already
        // the first draw of the next picture.
        vcc_step(&k, ++f, ++h, 1, 0);
        EXPECT_EQ(k.reason, 2);
        EXPECT_EQ(vcc_need(&k), need);
    }
    EXPECT_EQ(k.level, 5);
    // Kept under the current need, reused 30 times, then changed: one level down.
    std::vector<int> a = steps(&k, ++h, 1, 33 + 30, &f);
    EXPECT_EQ(a[31], VCC_DRAW) << "32 steady block ends are needed at this level";
    EXPECT_EQ(a[32], VCC_DRAW_KEEP);
    EXPECT_EQ(k.reuses, 30);
    // The 63 steps above were 32 draws, one keep on the 33rd and 30 reuses. Dropping a picture
    // that lived that long takes the level from 5 to 4.
    vcc_step(&k, ++f, ++h, 1, 0);
    EXPECT_EQ(k.level, 4);
}

TEST(VcacheKeep, ReasonsAndMovesDropThePicture) {
    struct Case {
        const char *name;
        uint64_t hash, place;
        int reason_in, answer, reason_out;
    };
    // Each row starts from a picture kept with hash 5 at place 6. Whatever differs from that must
    // give a draw in the same step, never a reuse of the old picture.
    const Case cases[] = {
        {"same calls, same place", 5, 6, 0, VCC_REUSE, 0},
        {"calls changed", 8, 6, 0, VCC_DRAW, 2},
        {"same calls, moved (the place seeds the hash, so this is rare)", 5, 7, 0, VCC_DRAW, 3},
        {"a reason from the block", 5, 6, 10, VCC_DRAW, 10},
    };
    for (const Case &c : cases) {
        vcc_keep k;
        uint64_t f = 0;
        steps(&k, 5, 6, 3, &f);
        ASSERT_TRUE(k.has_picture) << c.name;
        EXPECT_EQ(vcc_step(&k, ++f, c.hash, c.place, c.reason_in), c.answer) << c.name;
        EXPECT_EQ(k.reason, c.reason_out) << c.name;
        EXPECT_EQ(k.has_picture, c.answer == VCC_REUSE) << c.name;
        if (c.reason_in) {
            // A reason handed in by the block makes the state forget the hash as well as the
            // picture, so the refused frame is not remembered as one with these calls.
            EXPECT_EQ(k.last_hash, 0u) << c.name;
        }
    }
    vcc_keep k;
    // The last argument is the reason a keep failed, here 13 for too many pieces. The state then
    // holds no picture, and the higher level delays the next try.
    vcc_kept(&k, 3, 5, 6, 13);
    EXPECT_FALSE(k.has_picture);
    EXPECT_EQ(k.level, 1) << "a failed keep raises the steadiness needed";
    EXPECT_STREQ(vcc_why_name(14), "drew nothing of its own");
    EXPECT_STREQ(vcc_why_name(16), "?");
}

TEST(VcacheMask, RectanglesOfAMask) {
    // Rows all equal: one rectangle per run, as tall as the mask.
    const int w = 10, h = 4;
    std::vector<uint8_t> m(size_t(w * h), 0);
    // One byte per pixel, row after row. Columns 1 and 2 form one run and column 6 another, in all
    // four rows.
    for (int y = 0; y < h; y++) m[size_t(y * w + 1)] = m[size_t(y * w + 2)] = m[size_t(y * w + 6)] = 1;
    vcc_rect r[24];
    ASSERT_EQ(vcc_mask_rects(m.data(), w, h, r, 24), 2);
    EXPECT_EQ(rs(r[0]), "1,0,2,4");
    EXPECT_EQ(rs(r[1]), "6,0,1,4");
    // A differing row starts a new group.
    m[size_t(2 * w + 9)] = 1;
    // Rows 0 and 1 give two rectangles, row 2 gives three with its extra column 9, and row 3 gives
    // two again: seven in all. They come out group by group from the top, and from left to right
    // within a group.
    ASSERT_EQ(vcc_mask_rects(m.data(), w, h, r, 24), 7);
    EXPECT_EQ(rs(r[0]), "1,0,2,2");
    EXPECT_EQ(rs(r[2]), "1,2,2,1");
    EXPECT_EQ(rs(r[4]), "9,2,1,1");
    EXPECT_EQ(rs(r[6]), "6,3,1,1") << "the row after it starts a group again";
    // Too many: -1; nothing: 0.
    EXPECT_EQ(vcc_mask_rects(m.data(), w, h, r, 4), -1);
    std::vector<uint8_t> empty(size_t(w * h), 0);
    EXPECT_EQ(vcc_mask_rects(empty.data(), w, h, r, 24), 0);
    // A mask without rows gives 0 even though its bytes are set, which keeps it apart from the -1
    // for too many rectangles.
    EXPECT_EQ(vcc_mask_rects(m.data(), w, 0, r, 24), 0);
}

// ---- blocks in a window ----

constexpr int k_w = 320, k_h = 200;

// Standard error (or output) of the calls in between, read back as text.
struct StderrCapture {
    std::string path;
    int which = 2;
    // Also tells whether the descriptor is still redirected: -1 means that it has been put back.
    int saved = -1;
    explicit StderrCapture(const std::string &file, int fd_to_take = 2) : path(file), which(fd_to_take) {
        // Text still in the buffer belongs to the old target. Left unflushed, it would be written
        // to the file later and show up in the captured text.
        fflush(stdout);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        saved = dup(which);
        dup2(fd, which);
        // The redirected descriptor now refers to the open file itself, so this one is no longer
        // needed.
        close(fd);
    }
    std::string take() {
        if (saved >= 0) {
            // Both streams are flushed while the file is still the target. After the next dup2
            // their buffered text would go to the real output and be missing from the result.
            fflush(stderr);
            fflush(stdout);
            dup2(saved, which);
            close(saved);
            saved = -1;
        }
        return test_read_file(path);
    }
    // Puts the descriptor back when a failed ASSERT leaves the test before take(). After an
    // explicit take() it finds -1 and merely reads the file again.
    ~StderrCapture() { take(); }
};

// The screen's colour at a point as 0xRRGGBB, without alpha: the ink {200, 40, 40} reads as
// 0xC82828. raylib gathers draws in a batch, so the batch is sent first, or the latest shapes
// would be missing from the image.
uint32_t pixel(int x, int y) {
    rlDrawRenderBatchActive();
    Image img = LoadImageFromScreen();
    const Color c = GetImageColor(img, x, y);
    UnloadImage(img);
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

const Color k_ink{200, 40, 40, 255};

// Goes through the recorded call, so that inside a block the rectangle becomes part of the stream
// the cache hashes and compares.
void fill(Rectangle r, Color c) { vcr_DrawRectangleRec(r, c); }

// Gives each test its own X server, window and emptied cache. One BeginDrawing stays open from
// SetUp to TearDown, so a cache frame is whatever lies between vcache_frame_begin_x and
// vcache_frame_end, and pixels drawn in one frame stay on the screen for the next unless a test
// clears them. The server is declared after the folder it works in and is therefore destroyed
// before it.
class VcacheWindow : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-vcache"};
    Xvfb x;

    void SetUp() override {
        ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
        // Must come before InitWindow, which connects to the display named here.
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(k_w, k_h, "cache test");
        ASSERT_TRUE(IsWindowReady());
        BeginDrawing();
        ClearBackground(WHITE);
        vcache_test_reset();
        vcache_set_mode(VCACHE_ON);
        // Asking for a mode does not guarantee it: the cache can stay off and give a reason, which
        // is printed so that the tests do not fail later for no visible cause.
        ASSERT_EQ(vcache_mode(), VCACHE_ON) << (vcache_off_reason() ? vcache_off_reason() : "");
    }
    void TearDown() override {
        vcache_test_reset();
        // TearDown also runs after a SetUp that failed, when there may be no window and no open
        // BeginDrawing to end.
        if (IsWindowReady()) {
            EndDrawing();
            CloseWindow();
        }
    }
    // One frame with one block drawn by `draw`; the slot after it.
    template <class F>
    vcache_slot_view frame(uintptr_t key, Rectangle r, F draw, float scale = 1, float ox = 0, float oy = 0) {
        // Scale and offset are told to the cache alone; no camera is changed here. A test can
        // therefore claim a geometry that differs from the one really drawn with.
        vcache_frame_begin_x(scale, ox, oy, 1);
        vcache_handle h = vcache_block_begin(key, "w", r, false);
        // The calls are made on every frame, reused or not, because the cache can compare them
        // with the kept picture's only once it has seen them.
        draw();
        vcache_block_end(&h);
        vcache_frame_end();
        vcache_slot_view v;
        vcache_slot_of(key, &v);
        return v;
    }
    vcache_slot_view plain(uintptr_t key, Rectangle r, Color c = k_ink) {
        return frame(key, r, [&] { fill(r, c); });
    }
};

TEST_F(VcacheWindow, AStillWindowIsKeptOnItsThirdFrameAndReusedFromItsFourth) {
    const Rectangle r{40, 30, 100, 60};
    std::vector<int> reasons;
    vcache_slot_view v;
    // The third frame is drawn because of reason 2 and counted so in `because`, but the successful
    // keep then sets the slot's reason to 0. That is why the list ends in 0 while because[2] is 2.
    for (int i = 0; i < 3; i++) reasons.push_back((v = plain(1, r)).keep.reason);
    EXPECT_EQ(reasons, (std::vector<int>{1, 2, 0})) << "the third draw keeps the picture";
    EXPECT_EQ(v.because[1], 1u);
    EXPECT_EQ(v.because[2], 2u);
    EXPECT_EQ(v.kept, 1u);
    EXPECT_EQ(v.drawn, 3u);
    // The ring is the window grown by 2; one piece, the window itself.
    EXPECT_EQ(rs(v.ring), "38,28,104,64");
    ASSERT_EQ(v.pieces, 1);
    // Pieces are counted from the ring's corner, not the window's, so a window covered in full
    // starts at 2,2.
    EXPECT_EQ(rs(v.piece[0]), "2,2,100,60");
    v = plain(1, r);
    EXPECT_EQ(v.reused, 1u);
    EXPECT_EQ(v.drawn, 3u);
    EXPECT_EQ(pixel(50, 40), 0xC82828u);
    // Moved by one pixel: drawn at once in its new place, the picture dropped.
    v = plain(1, {41, 30, 100, 60});
    // The reason is 2, calls changed, and not 3, moved: the place seeds the hash, so a move
    // already changes the hash.
    EXPECT_EQ(v.keep.reason, 2);
    EXPECT_FALSE(v.keep.has_picture);
    EXPECT_EQ(v.drawn, 4u);
    // Changed calls (a new colour) show at once too.
    v = plain(1, {41, 30, 100, 60}, Color{10, 20, 30, 255});
    EXPECT_EQ(v.keep.reason, 2);
    EXPECT_EQ(pixel(50, 40), 0x0A141Eu);
    // A new scale is a new place.
    for (int i = 0; i < 4; i++) v = plain(1, {41, 30, 100, 60}, Color{10, 20, 30, 255});
    // The picture dropped by the move had been reused just once, which raised the need from 2 to
    // 4. The frame with the new colour and these four repeats give four steady frames, so the last
    // one keeps.
    ASSERT_TRUE(v.keep.has_picture);
    v = frame(1, {41, 30, 100, 60}, [] { fill({41, 30, 100, 60}, Color{10, 20, 30, 255}); }, 1.5f);
    EXPECT_EQ(v.keep.reason, 2);
}

TEST_F(VcacheWindow, BlocksThatCannotBeKept) {
    struct Case {
        const char *name;
        Rectangle rect;
        int stripes;  // > 0: the window draws this many 1-pixel columns 2 apart instead of filling
        Color colour;
        int reason;
    };
    // The bottom case ends at 150 + 60 = 210 on a screen 200 high. The 25 columns stand apart and
    // all their rows are alike, so each column is one piece, one more than the 24 allowed. A
    // stripe count of -1 makes no draw call at all.
    const Case cases[] = {
        {"partly off the left edge", {-5, 30, 100, 60}, 0, k_ink, 6},
        {"partly off the bottom", {40, 150, 100, 60}, 0, k_ink, 6},
        {"empty", {40, 30, 0, 60}, 0, k_ink, 6},
        {"a half-transparent pixel", {40, 30, 100, 60}, 0, Color{200, 40, 40, 128}, 10},
        {"25 pieces", {40, 30, 100, 60}, 25, k_ink, 13},
        {"nothing drawn", {40, 30, 100, 60}, -1, k_ink, 14},
    };
    uintptr_t key = 10;
    for (const Case &c : cases) {
        // A new key gives each case a fresh slot, so no steadiness or reason carries over from the
        // case before.
        key++;
        // The third frame would keep the picture: its reason stands after it.
        vcache_slot_view v;
        for (int i = 0; i < 3; i++)
            v = frame(key, c.rect, [&] {
                if (c.stripes > 0)
                    for (int s = 0; s < c.stripes; s++) fill({c.rect.x + float(2 * s), c.rect.y, 1, c.rect.height}, c.colour);
                else if (c.stripes == 0)
                    fill(c.rect, c.colour);
            });
        EXPECT_EQ(v.keep.reason, c.reason) << c.name;
        EXPECT_EQ(v.reused, 0u) << c.name;
        EXPECT_EQ(v.kept, 0u) << c.name;
    }
    // A hidden window keeps nothing; shown again, it does.
    SetWindowState(FLAG_WINDOW_HIDDEN);
    ASSERT_TRUE(IsWindowHidden());
    vcache_slot_view v;
    for (int i = 0; i < 3; i++) v = plain(98, {40, 30, 100, 60});
    EXPECT_EQ(v.keep.reason, 6);
    EXPECT_EQ(v.kept, 0u);
    ClearWindowState(FLAG_WINDOW_HIDDEN);
    ASSERT_FALSE(IsWindowHidden());
    for (int i = 0; i < 3; i++) v = plain(98, {40, 30, 100, 60});
    // Kept by the third visible frame, so the refusals while hidden did not raise the steadiness
    // needed, as a failed keep would have done.
    EXPECT_EQ(v.kept, 1u);
    // 24 pieces are kept.
    for (int i = 0; i < 4; i++)
        v = frame(99, {40, 30, 100, 60}, [] {
            for (int s = 0; s < 24; s++) fill({40 + float(2 * s), 30, 1, 60}, k_ink);
        });
    EXPECT_EQ(v.kept, 1u);
    EXPECT_EQ(v.pieces, 24);
    EXPECT_EQ(v.reused, 1u);
}

TEST_F(VcacheWindow, TwoBlocksOfOneKeyAndABlockInsideAnother) {
    const Rectangle r{40, 30, 100, 60};
    vcache_frame_begin_x(1, 0, 0, 1);
    vcache_handle a = vcache_block_begin(5, "w", r, false);
    fill(r, k_ink);
    // A block opened inside a recording one records nothing of its own.
    vcache_handle inner = vcache_block_begin(6, "inner", {50, 40, 10, 10}, false);
    EXPECT_FALSE(inner.recording);
    const size_t before = vcr_block_state()->ops.used;
    fill({50, 40, 10, 10}, BLUE);
    EXPECT_GT(vcr_block_state()->ops.used, before) << "its calls are part of the outer block";
    // Ending a block that does not record must leave the outer recording running, so that the
    // outer block can still be ended normally.
    vcache_block_end(&inner);
    vcache_block_end(&a);
    vcache_handle b = vcache_block_begin(5, "w", {200, 30, 50, 50}, false);
    EXPECT_FALSE(b.recording);
    vcache_block_end(&b);
    vcache_frame_end();
    vcache_slot_view v;
    ASSERT_TRUE(vcache_slot_of(5, &v));
    // The second block of a key in one frame marks the shared slot with reason 11, since one slot
    // cannot stand for two pictures. The inner block never got a slot.
    EXPECT_EQ(v.keep.reason, 11);
    EXPECT_FALSE(vcache_slot_of(6, &v));
    EXPECT_EQ(pixel(55, 45), 0x0079F1u) << "the inner calls were drawn";
}

TEST_F(VcacheWindow, SlotsAreEvictedAndForgotten) {
    // 65 windows in one frame: the 65th takes the slot of the least recently opened, the first.
    vcache_frame_begin_x(1, 0, 0, 1);
    for (uintptr_t k = 1; k <= 65; k++) {
        const Rectangle r{float(k % 30) * 10, 10, 8, 8};
        vcache_handle h = vcache_block_begin(k, "w", r, false);
        fill(r, k_ink);
        vcache_block_end(&h);
    }
    vcache_frame_end();
    vcache_slot_view v;
    // There are 64 slots, so the 65th key pushes out exactly one.
    EXPECT_FALSE(vcache_slot_of(1, &v));
    EXPECT_TRUE(vcache_slot_of(2, &v));
    EXPECT_TRUE(vcache_slot_of(65, &v));
    // Window 2 opened again in frame 2; at frame 601 window 3 (last opened in frame 1) is
    // forgotten and window 2 is not, one frame later it is.
    plain(2, {20, 10, 8, 8});
    // Frames without blocks age the slots too. At frame 601 window 3 is 600 frames old and goes,
    // while window 2 is 599 old and stays until the next frame.
    for (int i = 0; i < 599; i++) {
        vcache_frame_begin_x(1, 0, 0, 1);
        vcache_frame_end();
    }
    EXPECT_TRUE(vcache_slot_of(2, &v));
    EXPECT_FALSE(vcache_slot_of(3, &v));
    vcache_frame_begin_x(1, 0, 0, 1);
    vcache_frame_end();
    EXPECT_FALSE(vcache_slot_of(2, &v));
}

TEST_F(VcacheWindow, BarriersCutABlockShortAndAreCountedBySixNames) {
    static const char *const names[7] = {"one", "two", "three", "four", "five", "six", "seven"};
    const Rectangle r{40, 30, 100, 60};
    vcache_slot_view v;
    for (int i = 0; i < 8; i++)
        v = frame(7, r, [&] {
            fill(r, k_ink);
            vcache_barrier(names[i % 7]);
            fill({60, 40, 10, 10}, BLUE);  // drawn directly after the barrier
        });
    EXPECT_EQ(v.drawn, 8u);
    EXPECT_EQ(v.kept, 0u);
    EXPECT_EQ(v.keep.reason, 5);
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(v.barrier_name[i], names[i]);
        // Eight frames go through seven names, so "one" comes twice. "seven" finds the six places
        // taken and is not listed, yet its frame still counts in the cut_short total of 8.
        EXPECT_EQ(v.barrier_count[i], i == 0 ? 2u : 1u) << names[i];
    }
    EXPECT_EQ(vcache_counts_get().cut_short, 8u);
    EXPECT_EQ(pixel(50, 35), 0xC82828u);
    // Blue lies on top, so the fill recorded before the barrier reached the screen before the
    // direct one after it. In the other order the ink would have covered it.
    EXPECT_EQ(pixel(65, 45), 0x0079F1u);
}

TEST_F(VcacheWindow, OnlyCoveredPiecesArePutBackAndWhatIsUnderTheRestShowsThrough) {
    vcache_test_startup_checks(0);
    // The window covers only its left half (and a corner at the right).
    const Rectangle r{40, 30, 100, 60};
    auto draw = [] {
        // The left part spans x 40 to 90 at full height, the corner x 130 to 140 from y 80 down.
        // Rows 0 to 49 of the window thus hold one run and rows 50 to 59 two, which makes three
        // pieces. From the ring's corner at 38,28 the small one starts at 130 - 38 = 92 and 80 -
        // 28 = 52.
        fill({40, 30, 50, 60}, k_ink);
        fill({130, 80, 10, 10}, k_ink);
    };
    vcache_slot_view v;
    for (int i = 0; i < 3; i++) {
        ClearBackground(WHITE);
        v = frame(8, r, draw);
    }
    ASSERT_EQ(v.kept, 1u);
    ASSERT_EQ(v.pieces, 3) << "the left half's rows alike, then the corner's rows";
    EXPECT_EQ(rs(v.piece[0]), "2,2,50,50");
    EXPECT_EQ(rs(v.piece[1]), "2,52,50,10");
    EXPECT_EQ(rs(v.piece[2]), "92,52,10,10");
    v = frame(8, r, draw);  // the picture's first reuse is compared with a full draw
    ASSERT_EQ(v.reused, 1u);
    // Spoiled points count from the ring's corner as well: 12,12 is 50,40 on the screen. A colour
    // that the draw calls never produce proves below that the pixel came from the picture.
    ASSERT_TRUE(vcache_test_spoil(8, 12, 12, Color{1, 2, 3, 255}));
    // A background unlike the one present at the keep shows whether the uncovered part was wrongly
    // stored and put back with the picture.
    ClearBackground(Color{0, 0, 255, 255});
    v = frame(8, r, draw);
    EXPECT_EQ(v.reused, 2u);
    EXPECT_EQ(pixel(50, 40), 0x010203u) << "the picture was put back, not drawn";
    EXPECT_EQ(pixel(60, 50), 0xC82828u);
    EXPECT_EQ(pixel(110, 50), 0x0000FFu) << "this frame's background under the uncovered half";
    EXPECT_EQ(pixel(135, 85), 0xC82828u);
    EXPECT_EQ(pixel(20, 20), 0x0000FFu);
}

TEST_F(VcacheWindow, VerifyFindsAPictureThatDiffers) {
    vcache_set_mode(VCACHE_VERIFY);
    const Rectangle r{40, 30, 100, 60};
    for (int i = 0; i < 3; i++) plain(9, r);
    // 17 pixels spoiled: a mismatch at once, logged with the first pixel's place and colours.
    for (int i = 0; i < 17; i++) ASSERT_TRUE(vcache_test_spoil(9, 10 + i, 20, Color{1, 2, 3, 255}));
    StderrCapture err(dir.path + "/err.txt");
    vcache_slot_view v = plain(9, r);
    const std::string lines = err.take();
    EXPECT_EQ(v.mismatches, 1u);
    EXPECT_FALSE(v.keep.has_picture) << "the wrong picture is dropped";
    EXPECT_EQ(v.keep.reason, 2);
    EXPECT_EQ(vcache_mismatches(), 1u);
    EXPECT_EQ(vcache_counts_get().mismatched_px, 17u);
    EXPECT_NE(lines.find("wcache MISMATCH window=w frame=4 reused picture vs full draw: 17 pixels differ, first at "
                         "(48,48) cached=010203 full=c82828, kept 1 frames ago, last drawn because: ok\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(pixel(50, 48), 0xC82828u) << "the full draw stays on the screen";
    // Kept again, spoiled in one pixel: also a mismatch (no other draw reproduces it).
    for (int i = 0; i < 5; i++) v = plain(9, r);
    ASSERT_TRUE(v.keep.has_picture);
    ASSERT_TRUE(vcache_test_spoil(9, 30, 30, Color{1, 2, 3, 255}));
    v = plain(9, r);
    EXPECT_EQ(v.mismatches, 2u);
    EXPECT_EQ(vcache_counts_get().excused, 0u);
}

TEST_F(VcacheWindow, UpTo16PixelsAnotherDrawReproducesAreExcused) {
    vcache_set_mode(VCACHE_VERIFY);
    const Rectangle r{40, 30, 100, 60};
    struct Case {
        int pixels;
        uint32_t excused, mismatches;
    };
    // The two counts run on from row to row: 17 pixels add a mismatch and leave the excused at 1,
    // and a single pixel then brings those to 2.
    const Case cases[] = {{16, 1, 0}, {17, 1, 1}, {1, 2, 1}};
    StderrCapture err(dir.path + "/err.txt");
    for (const Case &c : cases) {
        vcache_slot_view v;
        // The dropped picture of an earlier row can raise the need, so this draws until a picture
        // is there instead of a fixed three times.
        for (int i = 0; i < 6 && !v.keep.has_picture; i++) v = plain(12, r);
        ASSERT_TRUE(v.keep.has_picture) << c.pixels;
        // Disturbs the full draw and leaves the picture as it is, the reverse of spoiling: the log
        // shows the ink as cached and 010203 as full. A further draw can therefore agree with the
        // picture, which an excuse requires.
        vcache_test_disturb_next_compare(c.pixels);
        plain(12, r);
        EXPECT_EQ(vcache_counts_get().excused, c.excused) << c.pixels;
        EXPECT_EQ(vcache_mismatches(), c.mismatches) << c.pixels;
    }
    const std::string lines = err.take();
    EXPECT_NE(lines.find("wcache: the card drew window w two ways (16 pixels); another draw matches the picture "
                         "there, excused\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("wcache MISMATCH window=w frame="), std::string::npos) << lines;
    EXPECT_NE(lines.find(": 17 pixels differ, first at (42,32) cached=c82828 full=010203"), std::string::npos) << lines;
}

TEST_F(VcacheWindow, ARingProbeThatFailsRefusesKeepingAtThatGeometryUntilAnotherFails) {
    const Rectangle r{40, 30, 100, 60};
    // The cache is told of an offset the camera does not apply: its backdrop misses the ring.
    auto at = [&](uintptr_t key, float ox) {
        vcache_slot_view v;
        // Three frames are needed because the probe belongs to the keep, which is first tried on
        // the third.
        for (int i = 0; i < 3; i++) v = frame(key, r, [&] { fill(r, k_ink); }, 1, ox, 0);
        return v;
    };
    StderrCapture err(dir.path + "/err.txt");
    vcache_slot_view v = at(20, 5);
    std::string lines = err.take();
    EXPECT_EQ(v.keep.reason, 15);
    EXPECT_EQ(v.kept, 0u);
    const std::string said =
        "wcache: at this screen size and scale a backdrop did not cover a picture's ring; nothing is kept until they "
        "change\n";
    EXPECT_NE(lines.find(said), std::string::npos) << lines;
    // The true geometry probes again and keeps.
    v = at(21, 0);
    EXPECT_EQ(v.kept, 1u);
    // Back at the failing one: refused at once, without a new probe.
    StderrCapture again(dir.path + "/err2.txt");
    // A new key has no history, so a refusal here comes from the remembered geometry and not from
    // the window's own slot.
    v = at(22, 5);
    lines = again.take();
    EXPECT_EQ(v.keep.reason, 15);
    EXPECT_EQ(lines.find("backdrop"), std::string::npos) << lines;
}

TEST_F(VcacheWindow, StatisticsWithFirstDifferences) {
    setenv("WCACHE_DIFF", "1", 1);
    vcache_set_mode(VCACHE_VERIFY);
    const Rectangle r{40, 30, 100, 60};
    for (int i = 0; i < 4; i++) plain(3, r);       // drawn 3 times, kept, reused once
    plain(3, r, Color{10, 20, 30, 255});            // the calls changed
    // With this frame there are six blocks. The first, the two that steadied the picture, the
    // recoloured one and this one were drawn, and the fourth was reused. The second, third and
    // fifth make up the three counted as changed calls.
    frame(3, r, [&] {
        fill(r, k_ink);
        vcache_barrier("rlPushMatrix");
    });
    StderrCapture out(dir.path + "/out.txt", 1);
    vcache_stats_report();
    const std::string text = out.take();
    // The environment belongs to the whole program, so a later test would otherwise run with the
    // setting too.
    unsetenv("WCACHE_DIFF");
    // Times differ from run to run, so the lines from "time in hashing" up to the VERIFY line are
    // taken from the output itself and set into the expected text. Everything around them must
    // match exactly.
    EXPECT_EQ(text,
              "wcache: mode verify, 6 window blocks: 1 reused, 5 drawn (1 kept), 0 live panes, 1 cut short by a barrier "
              "call\n"
              "wcache: first reuse of a kept picture compared 0 times, 0.0 ms, 0 differed\n"
              "wcache: the card drew the same window two ways: 0 differences excused in a comparison, 0 keeps refused\n" +
                  text.substr(text.find("wcache: time in hashing"), text.find("\nwcache: VERIFY") + 1 -
                                                                          text.find("wcache: time in hashing")) +
                  "wcache: VERIFY 1 reused windows compared with a full draw: 0 mismatches (0 pixels)\n"
                  "wcache: drawn because first frame: 1\n"
                  "wcache: drawn because calls changed: 3\n"
                  "wcache: drawn because barrier call: 1\n"
                  "wcache:   w                  reused 1, drawn 5, kept 1, live 0\n"
                  "wcache:     cut short 1 times by rlPushMatrix\n"
                  "wcache:     the calls changed 3 times; first difference at: DrawRectangleRec x3\n");
    EXPECT_NE(text.find("(1 windows)\n"), std::string::npos) << text;
}

TEST_F(VcacheWindow, OneStartUpCheckAFrameTheOtherReusesArePutBack) {
    const Rectangle r1{20, 20, 100, 60}, r2{160, 20, 100, 60};
    auto two = [&] {
        vcache_frame_begin_x(1, 0, 0, 1);
        for (int k = 0; k < 2; k++) {
            const Rectangle r = k ? r2 : r1;
            vcache_handle h = vcache_block_begin(uintptr_t(40 + k), "w", r, false);
            fill(r, k_ink);
            vcache_block_end(&h);
        }
        vcache_frame_end();
    };
    // Brings both windows to a kept picture, so that each frame below has two reuses to choose
    // from for its check.
    for (int i = 0; i < 3; i++) two();
    for (int i = 0; i < 4; i++) {
        const vcache_counts before = vcache_counts_get();
        two();
        const vcache_counts after = vcache_counts_get();
        // The counters are never set back during a test, so the share of one frame is the
        // difference around it.
        EXPECT_EQ(after.reused - before.reused, 2u);
        EXPECT_EQ(after.compared - before.compared, 1u) << "frame " << i;
    }
}

TEST_F(VcacheWindow, LivePanesAreNeverRecorded) {
    vcache_frame_begin_x(1, 0, 0, 1);
    vcache_handle h = vcache_block_begin(30, "waterfall", {40, 30, 100, 60}, true);
    EXPECT_FALSE(h.recording);
    vcache_block_end(&h);
    vcache_frame_end();
    vcache_slot_view v;
    // Unlike a block inside a recording one, a live pane does get a slot, which holds its name and
    // its live count under reason 4.
    ASSERT_TRUE(vcache_slot_of(30, &v));
    EXPECT_EQ(v.live, 1u);
    EXPECT_EQ(v.because[4], 1u);
    EXPECT_STREQ(v.name, "waterfall");
}

}  // namespace

}  // namespace vcache_test
