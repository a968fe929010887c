// The map pack commands in a real zevrad over UDP: the saved list and the shipped one (the newer
// wins), rows that break a rule refused, a fetched list older than the shipped one left unused,
// a list asked while a fetched one is taken shown whole (the old or the new, never a mix), a pack
// downloaded from our own web source with its progress never past its size, and read back in
// chunks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/daemon/core/catalog_station.h"

namespace {

// Gives one row of a list as JSON text. The id also becomes the file name, so "world" is fetched
// as world.zvpk. The extra text goes in raw after pack_bytes and must start with its own comma.
// Nothing is escaped, so ids and extras must already be valid JSON.
std::string pack(const std::string &id, const std::string &sha, int64_t bytes, const std::string &extra = "") {
    return "{\"pack_id\":\"" + id + "\",\"pack_file\":\"" + id + ".zvpk\",\"pack_sha256\":\"" + sha +
           "\",\"pack_bytes\":" + std::to_string(bytes) + extra + "}";
}

// Joins ready rows from pack() into a whole manifest. The comma is added only once something is in
// front of it, so no rows gives a valid empty array.
std::string list(const std::string &generated, const std::vector<std::string> &packs) {
    std::string all;
    for (const std::string &p : packs) all += (all.empty() ? "" : ",") + p;
    return "{\"manifest_format\":1,\"generated\":\"" + generated + "\",\"license_name\":\"ODbL\",\"packs\":[" + all +
           "]}";
}

class CmdMapPacks : public CatalogStation {
protected:
    // A saved list beside the station database, as a fetch left it.
    void save(const std::string &text) {
        // The result of mkdir is not looked at: if the directory is not there, the write below
        // fails and reports it.
        mkdir((tmp.path + "/mappacks").c_str(), 0755);
        ASSERT_TRUE(fake_write_whole(tmp.path + "/mappacks/manifest.json", text));
    }
};

TEST_F(CmdMapPacks, TheNewerOfTheSavedAndShippedListsIsUsedAndBadRowsRefused) {
    const std::string sha(64, 'a');
    // Europe is the full good row. Upside is good too, but its box has the third value (5) below
    // the first (10). The next four each break one rule: zero bytes, one byte over 512 MiB,
    // capitals in the id, and no pack_file.
    std::vector<std::string> rows = {
        pack("europe", sha, 1000, ",\"pack_title\":\"Europe\",\"pack_author\":\"A very long author name\","
                                  "\"bbox_deg\":[35, -10.5, 71, 40]"),
        pack("upside", sha, 10, ",\"bbox_deg\":[10, 20, 5, 30]"),
        pack("empty", sha, 0),
        pack("huge", sha, 536870913),
        pack("Caps", sha, 10),
        "{\"pack_id\":\"nofile\",\"pack_sha256\":\"" + sha + "\",\"pack_bytes\":5}",
    };
    // Adds p0 to p254. With europe and upside, p0 to p253 make 256 kept packs, so p254 is the one
    // too many.
    for (int i = 0; i < 255; i++) rows.push_back(pack("p" + std::to_string(i), sha, 5));
    // The shipped list is five months newer than the saved one, so the saved pack "old" must not
    // show up.
    ship("mappacks.json", list("2026-06-01", rows));
    save(list("2026-01-01", {pack("old", sha, 5)}));
    start();
    const std::string l = cmd("\"command\":\"list_map_packs\"");
    // A row without a title shows its id, the author is cut to 15 characters, and a bad box is
    // left out while its pack stays. The time is 0 because the list in use is the shipped one, not
    // a fetched one.
    EXPECT_TRUE(has(l, "{\"type\":\"map_packs\",\"source_enabled\":true,\"manifest_url\":"
                       "\"https://zevra.org/mappacks/manifest.json\",\"manifest_state\":\"ready\",\"manifest_unix\":0,"
                       "\"bundled\":true,\"manifest_generated\":\"2026-06-01\",\"packs\":[{\"pack_id\":\"europe\","
                       "\"pack_title\":\"Europe\",\"pack_group\":\"\",\"pack_author\":\"A very long aut\","
                       "\"pack_bytes\":1000,\"pack_sha256\":\"" + sha + "\",\"source_date\":\"\","
                       "\"bbox_deg\":[35.0000,-10.5000,71.0000,40.0000],\"download_state\":\"none\"},"
                       "{\"pack_id\":\"upside\",\"pack_title\":\"upside\",\"pack_group\":\"\",\"pack_bytes\":10,"
                       "\"pack_sha256\":\"" + sha + "\",\"source_date\":\"\",\"download_state\":\"none\"}"))
        << l.substr(0, 1200);
    EXPECT_TRUE(has(l, "\"pack_id\":\"p253\"")) << "the 256th pack is kept";
    EXPECT_FALSE(has(l, "\"pack_id\":\"p254\"")) << "the 257th pack is refused";
    for (const char *bad : {"\"empty\"", "\"huge\"", "\"Caps\"", "\"nofile\"", "\"old\""})
        EXPECT_FALSE(has(l, bad)) << bad;
    // The five are empty, huge, Caps, nofile and p254. Upside is not counted, as only its box was
    // dropped.
    EXPECT_TRUE(wait_output("map_packs_manifest_rows_refused rows=5")) << z.output();
    run_cases(op, {
        {"\"command\":\"get_map_pack\",\"pack_id\":\"nope\"", {"That map pack is not in the list."}},
        {"\"command\":\"get_map_pack\",\"pack_id\":\"europe\",\"length\":10",
         {"That map pack has not been downloaded yet. Download it first."}},
        {"\"command\":\"fetch_map_pack\",\"pack_id\":\"nope\"",
         {"fetch_map_pack: no such pack in the list (ask list_map_packs with refresh first)"}},
    });
    // Done last, because with the source off the answer holds no packs, not even the shipped ones.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_mappacks\",\"enabled\":0");
    EXPECT_TRUE(has(cmd("\"command\":\"fetch_map_pack\",\"pack_id\":\"europe\""),
                    "The 'Zevra map packs' internet source is off. Turn it on in Settings > Display > Map packs."));
    EXPECT_TRUE(has(cmd("\"command\":\"list_map_packs\""),
                    "\"manifest_state\":\"off\",\"manifest_unix\":0,\"bundled\":false,\"packs\":[]}"));
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdMapPacks, PacksAreDownloadedWithProgressAndAnOlderListIsNotUsed) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    const std::string unit = station_letters(1000, 4);
    const int repeat = 8000;  // 8 MB
    // The same bytes the web fake sends, built here so that the list carries their true size and
    // SHA-256.
    std::string body;
    for (int i = 0; i < repeat; i++) body += unit;
    const std::string sha = catalog_sha256_hex(body);
    const std::string newer = list("2026-07-01", {pack("world", sha, static_cast<int64_t>(body.size()))});
    // Sets the list and the pack together, so the pack is on offer whichever list is served. The
    // web fake gets the 1000-letter unit and a repeat count instead of the whole 8 MB.
    auto serve = [&](const std::string &l) {
        ASSERT_TRUE(web.script("{\"/mp/manifest.json\":{\"body\":" + catalog_quoted(l) + "},\"/mp/world.zvpk\":{\"body\":\"" +
                               unit + "\",\"repeat_body\":" + std::to_string(repeat) + "}}"));
    };
    ship("mappacks.json", list("2026-06-01", {pack("shipped", std::string(64, 'b'), 5)}));
    serve(list("2026-05-01", {pack("stale", sha, 5)}));
    start();
    // Must come before the first refresh, so that the list is asked from the web fake. Only the
    // list's address is set; the pack is served beside it under /mp/.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_mappacks\",\"url_template\":\"" +
        web.url("/mp/manifest.json") + "\"");
    cmd("\"command\":\"list_map_packs\",\"refresh\":true");
    // The log line shows that the fetched list was looked at and turned down. Without this wait,
    // the shipped list could show below just because the fetch had not ended.
    EXPECT_TRUE(wait_output("map_packs_manifest_older_than_shipped")) << z.output();
    std::string l = cmd("\"command\":\"list_map_packs\"");
    EXPECT_TRUE(has(l, "\"manifest_state\":\"ready\",\"manifest_unix\":0,\"bundled\":true,"
                       "\"manifest_generated\":\"2026-06-01\",\"packs\":[{\"pack_id\":\"shipped\""))
        << l;

    serve(newer);
    cmd("\"command\":\"list_map_packs\",\"refresh\":true");
    l = ask_until("\"command\":\"list_map_packs\"", "\"manifest_generated\":\"2026-07-01\"");
    EXPECT_TRUE(has(l, "\"manifest_state\":\"ready\"")) << l;
    EXPECT_TRUE(has(l, "\"bundled\":false")) << l;
    EXPECT_TRUE(has(cmd("\"command\":\"fetch_map_pack\",\"pack_id\":\"world\""),
                    "\"pack_id\":\"world\",\"pack_title\":\"world\""));
    // While it downloads, what it has got never passes the pack's size.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    std::string state;
    // Ends when the pack is no longer fetching or the time is up. After a timeout the state still
    // says fetching, so the ready check below fails and prints it.
    for (;;) {
        state = cmd("\"command\":\"get_map_pack\",\"pack_id\":\"world\"");
        if (has(state, "\"download_got\":")) {
            EXPECT_LE(number_after(state, "download_got"), 8000000) << state;
        }
        if (!has(state, "\"fetching\"") || std::chrono::steady_clock::now() > end) break;
    }
    EXPECT_TRUE(has(state, "\"download_state\":\"ready\",\"pack_bytes\":8000000,\"pack_sha256\":\"" + sha + "\""))
        << state;
    EXPECT_TRUE(wait_output("map_pack_fetched pack_id=world bytes=8000000")) << z.output();
    EXPECT_EQ(test_read_file(tmp.path + "/mappacks/world.zvpk.sha256"), sha);
    // Only 10000 bytes are left after offset 7990000, so the chunk is shorter than the 60000
    // asked.
    const std::string chunk = cmd("\"command\":\"get_map_pack\",\"pack_id\":\"world\",\"offset\":7990000,\"length\":60000");
    EXPECT_TRUE(has(chunk, "\"chunk_offset\":7990000,\"chunk_bytes\":10000,")) << chunk.substr(0, 200);
    // With no offset the read starts at 0, and 60000 is cut to the 45000 bytes one answer carries.
    EXPECT_TRUE(has(cmd("\"command\":\"get_map_pack\",\"pack_id\":\"world\",\"length\":60000"),
                    "\"chunk_offset\":0,\"chunk_bytes\":45000,"));
    EXPECT_TRUE(has(cmd("\"command\":\"get_map_pack\",\"pack_id\":\"world\",\"offset\":8000001,\"length\":5"),
                    "get_map_pack: 'offset' is outside the pack"));
    EXPECT_EQ(z.stop(), 0);
}

// The list asked again and again while fetched lists replace each other: an answer shows the
// list before the fetch ("fetching") or the fetched one, taken ("ready", no longer the shipped
// one, with its time), never the new rows with the old list's state.
TEST_F(CmdMapPacks, AListAskedWhileAFetchedOneIsTakenIsTheOldOrTheNewWhole) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    const std::string sha(64, 'c');
    ship("mappacks.json", list("2026-06-01", {pack("shipped", sha, 5)}));
    start();
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_mappacks\",\"url_template\":\"" +
        web.url("/mp/manifest.json") + "\"");
    // The date of the list in use when a round starts: first the shipped one, then the list taken
    // in the round before.
    std::string before = "2026-06-01";
    int mixed = 0;
    std::string first_mixed;
    for (int round = 0; round < 20; round++) {
        // Gives 2026-07-01 to 2026-07-20, padded up to round 8. Each date is later than the one
        // before, so no list is left unused as too old.
        const std::string generated = "2026-07-" + std::string(round < 9 ? "0" : "") + std::to_string(round + 1);
        std::vector<std::string> rows;
        // The round is part of each id, as in p3x7, so no two lists share a pack.
        for (int i = 0; i < 40; i++) rows.push_back(pack("p" + std::to_string(round) + "x" + std::to_string(i), sha, 5));
        ASSERT_TRUE(web.script("{\"/mp/manifest.json\":{\"body\":" + catalog_quoted(list(generated, rows)) + "}}"));
        std::string l = cmd("\"command\":\"list_map_packs\",\"refresh\":true");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
        for (;;) {
            const bool is_new = has(l, "\"manifest_generated\":\"" + generated + "\"");
            // An answer with the new date must also be ready, not bundled and have a fetch time.
            // Otherwise it must carry the date of the list before.
            const bool whole = is_new ? has(l, "\"manifest_state\":\"ready\"") && has(l, "\"bundled\":false") &&
                                            number_after(l, "manifest_unix") > 0
                                      : has(l, "\"manifest_generated\":\"" + before + "\"");
            // Only a mixed answer reaches the increment, so the text kept is that of the first
            // one.
            if (!whole && mixed++ == 0) first_mixed = l.substr(0, 400);
            if (is_new || std::chrono::steady_clock::now() > end) break;
            // Asked again without a pause, to get as many answers as possible around the moment
            // the list changes.
            l = cmd("\"command\":\"list_map_packs\"");
        }
        ASSERT_TRUE(has(l, "\"manifest_generated\":\"" + generated + "\"")) << l.substr(0, 400);
        before = generated;
    }
    EXPECT_EQ(mixed, 0) << first_mixed;
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
