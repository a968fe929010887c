// The store of installed map packs in a temp data folder: duplicates settled, installs checked
// and written in one step, removals, and the memory budget over bodies loaded by the view.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/repository/map_packs.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_temp.h"

namespace {

// A one-cell pack of a road around (lat, lon).
zvpk_spec pack_at(const std::string &id, const std::string &title, double lat, double lon,
                  const std::string &date = "2026-01-01") {
    zvpk_spec s;
    s.id = id;
    s.title = title;
    s.source_date = date;
    zvpk_cell c;
    // For (10, 10) the road runs through (10, 10), (10.1, 10.1) and (10.2, 10), so it spans 10 to
    // 10.2 N and 10 to 10.1 E. The views in the tests below are sized around that extent.
    c.features.push_back(zvpk_line(0, 3, "Main road", {{lat, lon}, {lat + 0.1, lon + 0.1}, {lat + 0.2, lon}}));
    s.cells = {c};
    return s;
}

// The destructor body runs before the members are destroyed, so map_packs_free still has a live
// struct to work on, and the unique_ptr then releases the struct itself.
struct store_dir {
    TestTempDir dir{"map-packs"};
    std::unique_ptr<map_packs> store = std::make_unique<map_packs>();
    std::string folder() const { return dir.path + "/mappacks"; }
    // The packs get a subfolder of the temp folder, so a test can keep other files beside it
    // without the store finding them. It must exist before the store is pointed at it.
    store_dir() {
        std::filesystem::create_directories(folder());
        map_packs_init(store.get(), folder().c_str());
    }
    ~store_dir() { map_packs_free(store.get()); }
    // Writes straight into the folder, past the install checks, so the store learns of the pack at
    // the next map_packs_rescan. A failed ASSERT here returns from put alone; the calling test
    // runs on.
    void put(const std::string &name, const zvpk_spec &s) { ASSERT_TRUE(test_write_file(folder() + "/" + name, zvpk_write(s))); }
    // Goes by file name because two duplicates share one id, and map_packs_find gives just the
    // winner. The pointer aims into the store's own array, so fetch it again after a call that may
    // rebuild the entries.
    const map_packs_entry *by_file(const std::string &name) const {
        for (int i = 0; i < store->count; i++)
            if (name == store->entries[i].file_name) return &store->entries[i];
        return nullptr;
    }
    // Hands back the message and puts the result in ok, so check ok in a later statement than the
    // call. A null checksum is allowed.
    std::string install(const std::string &bytes, const char *checksum, bool *ok) {
        char msg[400] = "";
        *ok = map_packs_install_mem(store.get(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), checksum,
                                    msg, sizeof msg);
        return msg;
    }
    // Lists whatever lies in the folder, subfolders and leftovers included, so comparing with an
    // exact list also catches a stray part file. Directory order is unspecified, hence the sort.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(folder())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST(MapPacks, DuplicatesSettled) {
    struct dup_case {
        const char *name;
        const char *file_a, *date_a, *file_b, *date_b;
        const char *winner, *loser;
    };
    // In the first case the winner has the older date, so the date cannot explain the result; in
    // the second the winner sorts last by name, so name order cannot.
    const dup_case cases[] = {
        {"the one named after the id wins over a later date", "alps.zvpk", "2020-01-01", "b-copy.zvpk", "2026-05-05",
         "alps.zvpk", "b-copy.zvpk"},
        {"neither named: the later source date wins", "a-old.zvpk", "2024-01-01", "z-new.zvpk", "2025-06-01",
         "z-new.zvpk", "a-old.zvpk"},
    };
    for (const dup_case &c : cases) {
        SCOPED_TRACE(c.name);
        store_dir s;
        s.put(c.file_a, pack_at("alps", "Alps", 46, 10, c.date_a));
        s.put(c.file_b, pack_at("alps", "Alps", 46, 10, c.date_b));
        // Both files count: the loser keeps its entry, with a status that tells why it is not
        // used.
        EXPECT_EQ(map_packs_rescan(s.store.get()), 2);
        const map_packs_entry *win = s.by_file(c.winner), *lose = s.by_file(c.loser);
        ASSERT_TRUE(win && lose);
        EXPECT_FALSE(win->unusable);
        EXPECT_TRUE(lose->unusable);
        EXPECT_EQ(std::string(lose->status), std::string("not used: ") + c.winner + " holds the same pack");
        EXPECT_EQ(map_packs_find(s.store.get(), "alps"), win);
    }
}

// The steps build on each other: the pack installed first is the one updated, then listed beside
// each refusal, then removed so that the install from a file is a new one again.
TEST(MapPacks, InstallUpdateRemoveAndRefusals) {
    store_dir s;
    const std::string alps = zvpk_write(pack_at("alps-east", "Eastern Alps", 46, 12));
    // 64 hex digits and the terminating zero.
    char sum[65];
    ASSERT_EQ(map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(alps.data()), alps.size(), sum), 0);
    std::string upper = sum;
    for (char &ch : upper) ch = (char)toupper(ch);
    char size[32];
    // The expected size goes through the store's own formatter, so the messages below hold
    // whatever the fixture's byte count is.
    map_packs_format_bytes((int64_t)alps.size(), size, sizeof size);
    bool ok = false;
    // The next install of the same pack says "Installed" and not "Updated", which shows that this
    // refusal left no entry behind.
    EXPECT_EQ(s.install(alps, std::string(64, '0').c_str(), &ok),
              "Not installed: the file is damaged (its checksum does not match the list).");
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.install(alps, upper.c_str(), &ok), std::string("Installed Eastern Alps (") + size + ").");
    EXPECT_TRUE(ok) << "a checksum differing only in letter case";
    // The same id again replaces alps-east.zvpk instead of adding a second file, so the folder and
    // the store both still hold one pack.
    EXPECT_EQ(s.install(alps, nullptr, &ok), std::string("Updated Eastern Alps (") + size + ").");
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.files(), std::vector<std::string>{"alps-east.zvpk"});
    ASSERT_EQ(s.store->count, 1);
    // Ids that are not plain file names: nothing written.
    for (const char *id : {"Alps", "alps_west"}) {
        SCOPED_TRACE(id);
        // One id has a capital letter, the other an underscore; the hyphen in alps-east was
        // accepted above.
        EXPECT_EQ(s.install(zvpk_write(pack_at(id, "West", 46, 7)), nullptr, &ok),
                  std::string("Not installed: the pack's name \"") + id + "\" is not a plain file name.");
        EXPECT_FALSE(ok);
        EXPECT_EQ(s.files(), std::vector<std::string>{"alps-east.zvpk"});
    }
    // The text is 64 bytes, long enough to get past the reader's length check and be refused for
    // its missing mark. The reader's own sentence stands in the brackets.
    EXPECT_EQ(s.install("not a pack at all, just some text that is long enough to be read", nullptr, &ok),
              "Not installed: this is not a map pack this version can read (not a map pack (no ZVPK mark)).");
    // A write that fails (a folder holds the target's name) leaves no part file.
    std::filesystem::create_directories(s.folder() + "/blocked.zvpk");
    EXPECT_EQ(s.install(zvpk_write(pack_at("blocked", "Blocked", 40, 0)), nullptr, &ok),
              "Not installed: could not write " + s.folder() + "/blocked.zvpk.");
    EXPECT_FALSE(ok);
    // The folder made above counts as a name here; a part file left by the failed write would be a
    // third.
    EXPECT_EQ(s.files(), (std::vector<std::string>{"alps-east.zvpk", "blocked.zvpk"}));
    char msg[400];
    EXPECT_TRUE(map_packs_remove(s.store.get(), "alps-east", msg, sizeof msg));
    EXPECT_STREQ(msg, "Removed Eastern Alps.");
    // The first removal names the pack by its title; now there is no entry to take a title from,
    // so the message falls back on the id.
    EXPECT_FALSE(map_packs_remove(s.store.get(), "alps-east", msg, sizeof msg));
    EXPECT_STREQ(msg, "There is no installed pack named alps-east.");
    EXPECT_EQ(s.store->count, 0);
    // From a file.
    const std::string path = s.dir.path + "/download.bin";
    ASSERT_TRUE(test_write_file(path, alps));
    EXPECT_TRUE(map_packs_install_file(s.store.get(), path.c_str(), msg, sizeof msg));
    EXPECT_EQ(std::string(msg), std::string("Installed Eastern Alps (") + size + ").");
    EXPECT_FALSE(map_packs_install_file(s.store.get(), (path + ".none").c_str(), msg, sizeof msg));
    EXPECT_EQ(std::string(msg), "Not installed: cannot open " + path + ".none.");
}

TEST(MapPacks, BudgetUnloadsTheLeastRecentlySeenNeverOneInView) {
    store_dir s;
    // The packs lie ten degrees apart, so a narrow view around one does not touch the others.
    s.put("a.zvpk", pack_at("a", "A", 10, 10));
    s.put("b.zvpk", pack_at("b", "B", 20, 20));
    s.put("c.zvpk", pack_at("c", "C", 30, 30));
    ASSERT_EQ(map_packs_rescan(s.store.get()), 3);
    map_packs *st = s.store.get();
    // Looks the entry up at each call instead of holding a pointer. The id must be in the store,
    // as the result is not checked for null.
    auto loaded = [&](const char *id) { return map_packs_find(st, id)->pack.body_loaded; };
    // Views around each pack, one frame each: a, then b.
    EXPECT_EQ(map_packs_touch_view(st, 9.9, 10.3, 9.9, 10.3), 1);
    EXPECT_EQ(map_packs_touch_view(st, 19.9, 20.3, 19.9, 20.3), 1);
    ASSERT_TRUE(loaded("a") && loaded("b"));
    // Measured after the load, since a pack without its body reports 0. The three packs have the
    // same shape and road name, so one size serves for all: 3 points of 8 bytes, a feature of 36,
    // and a string of 4 + 10 make 74.
    const uint64_t one = mappack_body_memory(&map_packs_find(st, "a")->pack);
    ASSERT_GT(one, 0u);
    // Room for two bodies: seeing c unloads a, the least recently seen.
    st->memory_budget = 2 * one;
    EXPECT_EQ(map_packs_touch_view(st, 29.9, 30.3, 29.9, 30.3), 1);
    EXPECT_FALSE(loaded("a"));
    EXPECT_TRUE(loaded("b"));
    EXPECT_TRUE(loaded("c"));
    // All three in view with room for two: the loaded two stay, the third waits for room (it
    // has not failed), and the loaded bodies keep within the budget.
    EXPECT_EQ(map_packs_touch_view(st, 5, 35, 5, 35), 3);
    EXPECT_TRUE(loaded("b") && loaded("c"));
    EXPECT_FALSE(loaded("a"));
    // body_failed would keep the pack from being tried again; a pack that just waits must stay
    // clear of it, or the next view could not load it.
    EXPECT_FALSE(map_packs_find(st, "a")->body_failed);
    EXPECT_EQ(map_packs_loaded_bytes(st), 2 * one);
    // a alone: the least recently seen out of view (b, first on a tie) makes room for it.
    EXPECT_EQ(map_packs_touch_view(st, 9.9, 10.3, 9.9, 10.3), 1);
    EXPECT_TRUE(loaded("a"));
    EXPECT_FALSE(loaded("b"));
    EXPECT_TRUE(loaded("c"));
    EXPECT_EQ(map_packs_loaded_bytes(st), 2 * one);
    // The coverage bitmap: squares of the three packs' cells.
    map_packs_cover cover;
    map_packs_cover_build(st, &cover);
    // Coordinates are in ten-thousandths of a degree: 100500 is 10.05, inside a's cell, while 15.0
    // lies between a and b.
    EXPECT_TRUE(map_packs_cover_has(&cover, 100500, 100500));
    EXPECT_FALSE(map_packs_cover_has(&cover, 150000, 150000));
    EXPECT_FALSE(map_packs_cover_has(&cover, -10, 100500));
    map_packs_cover_free(&cover);
    // A freed cover can still be asked, and answers that nothing is covered.
    EXPECT_FALSE(map_packs_cover_has(&cover, 100500, 100500));
}

TEST(MapPacks, ByteSizesAndCellsAcrossTheDateLine) {
    struct size_case {
        int64_t n;
        const char *want;
    };
    // The unit is chosen before rounding: 1048575 is a byte short of a megabyte, so it stays in KB
    // and rounds up to 1024. KB show no decimals, MB one, GB two.
    const size_case sizes[] = {{-1, "?"},          {1023, "1023 bytes"},        {1024, "1 KB"},
                               {1048575, "1024 KB"}, {1048576, "1.0 MB"},     {1073741824, "1.00 GB"}};
    for (const size_case &c : sizes) {
        char buf[32];
        map_packs_format_bytes(c.n, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.n;
    }
    mappack_cell cell{};
    cell.box = {-100000, 1790000, -90000, 1800000};  // 10 S .. 9 S, 179 E .. 180 E
    // The view's arguments are south, north, west, east in degrees. Shifted by 360, -185 to -178
    // becomes 175 to 182, which takes in the cell's 179 to 180.
    EXPECT_TRUE(map_packs_cell_in_view(&cell, -11, -8, -185, -178)) << "a view west of the date line";
    EXPECT_FALSE(map_packs_cell_in_view(&cell, -11, -8, 0, 10));
    // The longitudes meet here without a shift, so the latitudes alone must rule the cell out.
    EXPECT_FALSE(map_packs_cell_in_view(&cell, -5, 0, 170, 185)) << "north of it";
    EXPECT_TRUE(map_packs_cell_in_view(&cell, -11, -8, -200, 200)) << "a view 360 degrees wide";
}

// A pack whose body needs exactly the budget loads; one that needs a byte more is refused with
// the reason and is not tried again, and packs of millions of places in a few kilobytes are
// refused at once, at its install and when it lies in the folder.
TEST(MapPacks, APackAtTheBudgetLoadsOneOverItIsRefused) {
    store_dir s;
    s.put("a.zvpk", pack_at("a", "A", 10, 10));
    ASSERT_EQ(map_packs_rescan(s.store.get()), 1);
    map_packs *st = s.store.get();
    map_packs_entry *a = map_packs_find(st, "a");
    // The first load, under the default budget, is there to learn the body's exact need; the body
    // is then dropped so that it has to be loaded again.
    EXPECT_EQ(map_packs_touch_view(st, 9.9, 10.3, 9.9, 10.3), 1);
    ASSERT_TRUE(a->pack.body_loaded);
    const uint64_t need = mappack_body_memory(&a->pack);
    mappack_unload_body(&a->pack);
    st->memory_budget = need - 1;
    EXPECT_EQ(map_packs_touch_view(st, 9.9, 10.3, 9.9, 10.3), 1);
    EXPECT_FALSE(a->pack.body_loaded);
    EXPECT_TRUE(a->body_failed);
    char want[160], size[32], budget[32];
    // At 74 bytes the formatter prints whole bytes, so need and need - 1 give different texts in
    // the sentence.
    map_packs_format_bytes((int64_t)need, size, sizeof size);
    map_packs_format_bytes((int64_t)need - 1, budget, sizeof budget);
    std::snprintf(want, sizeof want, "the pack needs %s of memory, more than the %s map packs may use", size,
                  budget);
    EXPECT_STREQ(a->status, want);
    st->memory_budget = need;
    // The rescan gives the refused pack a fresh try under the raised budget. The entry is looked
    // up again, as the old pointer may not outlive it.
    map_packs_rescan(st);
    a = map_packs_find(st, "a");
    EXPECT_EQ(map_packs_touch_view(st, 9.9, 10.3, 9.9, 10.3), 1);
    EXPECT_TRUE(a->pack.body_loaded) << a->status;
    EXPECT_EQ(map_packs_loaded_bytes(st), need);

    // A place takes at least 44 bytes decoded, 36 for the feature and 8 for its point, so ten
    // million need 440000000.
    const std::string many = zvpk_write_places(10000000, 20.0, 20.0);
    ASSERT_LT(many.size(), 70000u);
    bool ok = true;
    EXPECT_EQ(
        s.install(many, nullptr, &ok),
        "Not installed: this is not a map pack this version can read (its 10000000 features need at least "
        "440000000 bytes decoded, more than the 201326592 allowed).");
    EXPECT_FALSE(ok);
    // Four million places need 176000000 bytes, under the reader's limit of 201326592, so the
    // header is accepted and the pack gets an entry. It is the store's budget, still set to a's
    // need, that refuses the body.
    ASSERT_TRUE(test_write_file(s.folder() + "/many-places.zvpk", zvpk_write_places(4000000, 20.0, 20.0)));
    ASSERT_EQ(map_packs_rescan(st), 2);
    map_packs_entry *m = map_packs_find(st, "many-places");
    ASSERT_NE(m, nullptr) << "its header holds nothing this client cannot decode";
    EXPECT_EQ(map_packs_touch_view(st, 19.9, 20.3, 19.9, 20.3), 1);
    EXPECT_FALSE(m->pack.body_loaded);
    EXPECT_TRUE(m->body_failed);
    // a's body is still loaded: a pack that could not fit in any case does not push out one that
    // does.
    EXPECT_EQ(map_packs_loaded_bytes(st), need);
}
