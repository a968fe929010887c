// The clip store on real folders: ids and paths, copies, failure notes, the pruning choice, and
// listing, holding, numbering, pruning and deleting clips written as capture files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "daemon/audio/capture_file.h"
#include "daemon/audio/clip_store.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace clip_store_test {

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Store {
    TestTempDir dir;
    clip_store s{};
    // Only the clips folder is made here. The frozen folder stays absent until a test makes it or
    // clip_store_freeze() is called, so the tests also cover a store that has never held a clip.
    // The database file is not created: its path just gives the folder.
    Store() {
        clip_store_dirs((dir.path + "/zevra.db").c_str(), &s);
        mkdir(s.clips_dir, 0755);
    }
    // A decode clip of n samples, its header as the health monitor writes it; mtime age_s ago.
    std::string add(uint32_t seq, int64_t start_ms, size_t n = 100, int64_t age_s = 0, const char *snr = "-7.250") {
        char id[32];
        std::snprintf(id, sizeof id, "clip_%08u", seq);
        const std::string path = std::string(s.clips_dir) + "/" + id + ".zvac.zst";
        // snr goes in as raw JSON text, so a caller can pass null as well as a number. Start and
        // end lie 1000 ms apart whatever n is.
        const std::string header = "{\"fmt\":2,\"rate\":12000,\"format\":\"s16le\",\"kind\":\"decode_clip\","
                                   "\"outcome\":\"failed\",\"channel\":\"bulk\",\"mode\":\"ofdm8\",\"family\":\"bulk\","
                                   "\"stage\":\"ldpc\",\"snr_db_3k\":" +
                                   std::string(snr) + ",\"start_wall_ms\":" + std::to_string(start_ms) +
                                   ",\"end_wall_ms\":" + std::to_string(start_ms + 1000) +
                                   ",\"rx_samples\":" + std::to_string(n) + ",\"tx_samples\":0}";
        ac_writer *w = ac_writer_open(path.c_str(), header.c_str(), n, 0);
        std::vector<int16_t> x(n, 7);
        ac_writer_put(w, x.data(), n);
        ac_writer_close(w, nullptr);
        // With age 0 the file keeps the time it was written.
        if (age_s > 0) {
            const time_t t = time(nullptr) - age_s;
            const utimbuf times{t, t};
            utime(path.c_str(), &times);
        }
        return id;
    }
};

TEST(ClipStore, FoldersBesideTheDatabase) {
    const struct {
        const char *db;
        const char *clips;
        const char *frozen;
    } rows[] = {{"/var/lib/zevra/zevra.db", "/var/lib/zevra/clips", "/var/lib/zevra/clips/frozen"},
                {"station.db", "./clips", "./clips/frozen"},
                {"", "./clips", "./clips/frozen"},
                {nullptr, "./clips", "./clips/frozen"}};
    // A path without a folder, an empty one and a null one all fall back to the current folder.
    for (const auto &r : rows) {
        clip_store s;
        clip_store_dirs(r.db, &s);
        EXPECT_STREQ(s.clips_dir, r.clips);
        EXPECT_STREQ(s.frozen_dir, r.frozen);
    }
}

TEST(ClipStore, ClipIds) {
    const struct {
        std::string id;
        bool ok;
    } rows[] = {{"clip_00000042", true},      {std::string(59, 'a'), true}, {std::string(60, 'a'), false},
                {"a..b", false},              {"a/b", false},               {"a b", false},
                {"", false},                  {"Ab-3.x_9", true},           {"../clip_1", false},
                {"clip_1\n", false}};
    // 59 characters is the longest id taken. Letters, digits, '-', '_' and single dots pass; two
    // dots in a row fail even inside a name, as do a slash, a space and a line feed, since the id
    // becomes part of a path.
    for (const auto &r : rows) EXPECT_EQ(clip_store_id_ok(r.id.c_str()), r.ok) << r.id;
    EXPECT_FALSE(clip_store_id_ok(nullptr));
}

TEST(ClipStore, PathsFindHeldClipsFirst) {
    Store st;
    const std::string id = st.add(3, 1000);
    char path[800];
    ASSERT_TRUE(clip_store_path(&st.s, id.c_str(), path, sizeof path));
    EXPECT_EQ(std::string(path), std::string(st.s.clips_dir) + "/" + id + ".zvac.zst");
    // An id without "clip_" is only looked up among held clips.
    test_write_file(std::string(st.s.clips_dir) + "/report-1.zvac.zst", "x");
    EXPECT_FALSE(clip_store_path(&st.s, "report-1", path, sizeof path));
    mkdir(st.s.frozen_dir, 0755);
    test_write_file(std::string(st.s.frozen_dir) + "/report-1.zvac.zst", "x");
    EXPECT_TRUE(clip_store_path(&st.s, "report-1", path, sizeof path));
    // A folder, a link or a bad id is no clip.
    mkdir((std::string(st.s.clips_dir) + "/clip_dir.zvac.zst").c_str(), 0755);
    EXPECT_FALSE(clip_store_path(&st.s, "clip_dir", path, sizeof path));
    // The target is a regular file, so a lookup that followed the link would report a clip; the
    // link itself has to be judged.
    symlink("/etc/passwd", (std::string(st.s.clips_dir) + "/clip_link.zvac.zst").c_str());
    EXPECT_FALSE(clip_store_path(&st.s, "clip_link", path, sizeof path));
    // Joined to the clips folder this would reach clip 3, which is stored, so the refusal comes
    // from the id and not from a missing file.
    EXPECT_FALSE(clip_store_path(&st.s, "../clips/clip_00000003", path, sizeof path));
    EXPECT_FALSE(clip_store_path(&st.s, "clip_00000099", path, sizeof path));
}

TEST(ClipStore, CopyLeavesAWholeFileOrNothing) {
    TestTempDir dir;
    const std::string src = dir.path + "/a", dst = dir.path + "/b";
    std::string data(40000, 'q');
    // A different last byte shows up a copy whose tail is lost or wrong.
    data[39999] = 'z';
    test_write_file(src, data);
    EXPECT_TRUE(clip_store_copy_file(src.c_str(), dst.c_str()));
    EXPECT_EQ(test_read_file(dst), data);
    EXPECT_FALSE(clip_store_copy_file(src.c_str(), dst.c_str())) << "never replaces a file";
    // A partial copy would be left under this name; nothing may remain there after a success or a
    // refusal.
    EXPECT_FALSE(exists(dst + ".tmp"));
    EXPECT_FALSE(clip_store_copy_file((dir.path + "/missing").c_str(), (dir.path + "/c").c_str()));
    EXPECT_FALSE(clip_store_copy_file(src.c_str(), (dir.path + "/no/c").c_str()));
    EXPECT_FALSE(exists(dir.path + "/c"));
}

TEST(ClipStore, FailureNotesNewestFirst) {
    Store st;
    std::string older, newer;
    for (int i = 0; i < 300; i++) {
        std::string line = "{\"t\":" + std::to_string(i) + ",\"channel\":\"announce\",\"mode\":\"psk\",\"stage\":\"sync\"";
        // Note 299 is a summary: snr_db is null and best_snr_db carries the value, which the
        // reader returns as the SNR. Note 298 has null and no best value, so it comes back without
        // one.
        if (i == 299) line += ",\"snr_db\":null,\"best_snr_db\":-7.5,\"summary\":4";
        else if (i == 298) line += ",\"snr_db\":null";
        else line += ",\"snr_db\":-3.25,\"score\":0.5,\"offset_hz\":12.5,\"audio\":\"kept\",\"file\":\"clip_1.zvac.zst\"";
        line += "}";
        (i < 120 ? older : newer) += line + "\n";
        // This line is not JSON; it is passed over and not counted, which keeps the total at 300.
        if (i == 150) newer += "not a note\n";
    }
    newer.pop_back();  // a last line without a line feed still counts
    test_write_file(std::string(st.s.clips_dir) + "/failures.1.jsonl", older);
    test_write_file(std::string(st.s.clips_dir) + "/failures.jsonl", newer);
    std::vector<clip_failure_record> r(50);
    int total = 0;
    // Notes 0 to 119 lie in the older file and 120 to 299 in the newer. The total counts both
    // files, while the 50 returned run from 299 down to 250.
    ASSERT_EQ(clip_store_failures(st.s.clips_dir, r.data(), 50, &total), 50);
    EXPECT_EQ(total, 300);
    EXPECT_EQ(r[0].wall_ms, 299);
    EXPECT_EQ(r[49].wall_ms, 250);
    EXPECT_TRUE(r[0].snr_present);
    EXPECT_EQ(r[0].snr_db, -7.5f);
    EXPECT_TRUE(r[0].summary);
    EXPECT_EQ(r[0].summary_count, 4);
    EXPECT_FALSE(r[1].snr_present);
    EXPECT_TRUE(r[2].audio_kept);
    EXPECT_EQ(r[2].snr_db, -3.25f);
    EXPECT_TRUE(r[2].score_present);
    EXPECT_EQ(r[2].offset_hz, 12.5f);
    EXPECT_STREQ(r[2].file, "clip_1.zvac.zst");
    EXPECT_STREQ(r[2].channel, "announce");
    EXPECT_FALSE(r[2].summary);
    // Room for no notes also reports a total of 0, not 300.
    EXPECT_EQ(clip_store_failures(st.s.clips_dir, r.data(), 0, &total), 0);
    EXPECT_EQ(total, 0);
    // An oversized notes file is skipped.
    test_write_file(std::string(st.s.clips_dir) + "/failures.jsonl", std::string(1048577, '{'));
    // The newer file is now one byte over 1 MiB. The older one is still read, so its 120 notes
    // remain and the newest is 119.
    EXPECT_EQ(clip_store_failures(st.s.clips_dir, r.data(), 50, &total), 50);
    EXPECT_EQ(total, 120);
    EXPECT_EQ(r[0].wall_ms, 119);
}

TEST(ClipStore, PrunePlan) {
    // Each entry is a size and a time. The plan is made at time 100, so the ages are 50, 90, 90,
    // 10 and 99.
    const clip_prune_entry e[] = {{100, 50}, {100, 10}, {100, 10}, {100, 90}, {100, 1}};
    struct Case {
        const char *name;
        int64_t budget, max_age, adding;
        std::vector<uint8_t> marks;
    } cases[] = {
        {"fits", 1000, 0, 0, {0, 0, 0, 0, 0}},
        {"too old", 1000, 60, 0, {0, 1, 1, 0, 1}},
        {"budget drops the oldest, earliest of equals first", 300, 0, 0, {0, 1, 0, 0, 1}},
        {"room to add", 300, 0, 100, {0, 1, 1, 0, 1}},
        {"nothing fits", 50, 0, 100, {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        // The 9s show up an entry the plan leaves unwritten; kept ones must be set to 0.
        std::vector<uint8_t> marks(5, 9);
        int expected = 0;
        for (uint8_t m : c.marks) expected += m;
        // With max_age 60 the entries aged 90, 90 and 99 go; max_age 0 sets no age limit. A budget
        // of 300 against 500 stored drops two: the last entry (time 1), then the first of the two
        // with time 10. Adding 100 leaves 200 for what is stored, so the other one goes too.
        EXPECT_EQ(clip_prune_plan(e, 5, 100, c.budget, c.max_age, c.adding, marks.data()), expected) << c.name;
        EXPECT_EQ(marks, c.marks) << c.name;
    }
    EXPECT_EQ(clip_prune_plan(e, 0, 100, 0, 0, 0, nullptr), 0);
}

TEST(ClipStore, ListHoldNumberPruneDelete) {
    Store st;
    EXPECT_EQ(clip_store_next_seq(&st.s), 0u);
    for (uint32_t i = 0; i < 40; i++) st.add(i, 1000000 + i * 1000);
    EXPECT_EQ(clip_store_next_seq(&st.s), 40u) << "numbering goes on past the highest stored clip";
    std::vector<clip_store_entry> e(10);
    int total = 0;
    ASSERT_EQ(clip_store_list(&st.s, e.data(), 10, &total), 10);
    EXPECT_EQ(total, 40);
    EXPECT_STREQ(e[0].id, "clip_00000039");
    EXPECT_EQ(e[0].start_wall_ms, 1039000);
    EXPECT_EQ(e[0].end_wall_ms, 1040000);
    EXPECT_STREQ(e[0].outcome, "failed");
    EXPECT_STREQ(e[0].mode, "ofdm8");
    EXPECT_STREQ(e[0].stage, "ldpc");
    EXPECT_TRUE(e[0].snr_present);
    EXPECT_EQ(e[0].snr_db, -7.25f);
    EXPECT_GT(e[0].bytes, 0);
    EXPECT_FALSE(e[0].frozen);

    int held = 0;
    // Holding starts with the newest: 32 to 39 here, then 8 to 31 before the limit of 32 ends the
    // larger request. Clips 0 to 7 stay unheld, and the pruning below depends on that.
    EXPECT_EQ(clip_store_freeze(&st.s, 8, &held), 8);
    EXPECT_EQ(held, 8);
    EXPECT_EQ(clip_store_freeze(&st.s, 8, &held), 0) << "the newest are held already";
    EXPECT_EQ(clip_store_freeze(&st.s, 100, &held), 24);
    EXPECT_EQ(held, 32) << "at most 32 held";
    ASSERT_EQ(clip_store_list(&st.s, e.data(), 10, &total), 10);
    EXPECT_TRUE(e[0].frozen);
    EXPECT_EQ(total, 40);
    EXPECT_EQ(clip_store_next_seq(&st.s), 40u) << "held clips count for numbering";

    // Pruning never touches held clips; the 8 kept ones are all older than 14 days.
    for (uint32_t i = 0; i < 8; i++) {
        char id[32];
        std::snprintf(id, sizeof id, "/clip_%08u.zvac.zst", i);
        const time_t t = time(nullptr) - CLIP_STORE_MAX_AGE_S - 10;
        const utimbuf times{t, t};
        ASSERT_EQ(utime((st.s.clips_dir + std::string(id)).c_str(), &times), 0);
    }
    st.add(40, 2000000);
    EXPECT_EQ(clip_store_prune(&st.s, time(nullptr), 0), 8);
    // Asking for the whole budget leaves no room for stored clips, so clip 40 goes although it is
    // new, while the 32 held ones stay.
    EXPECT_EQ(clip_store_prune(&st.s, time(nullptr), CLIP_STORE_BUDGET_BYTES), 1) << "room for what comes";
    // With no array and room for 0 entries the call still counts the clips.
    clip_store_list(&st.s, nullptr, 0, &total);
    EXPECT_EQ(total, 32);

    EXPECT_EQ(clip_store_release(&st.s), 32);
    st.add(41, 2000001);
    // Clip 40 was pruned, so the two newest are 41 and 39. That leaves 31 of the 33 clips unheld
    // for the delete below.
    EXPECT_EQ(clip_store_freeze(&st.s, 2, &held), 2);
    EXPECT_EQ(clip_store_delete(&st.s, false), 31);
    clip_store_list(&st.s, e.data(), 10, &total);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(clip_store_next_seq(&st.s), 42u);
    EXPECT_EQ(clip_store_delete(&st.s, true), 2);
    // The next number comes from the stored files alone: with clip 41 held it was 42, and with
    // none left it starts from 0 again.
    EXPECT_EQ(clip_store_next_seq(&st.s), 0u);
}

}  // namespace

}  // namespace clip_store_test
