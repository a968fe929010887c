// The roster copy's bytes: a full roster is 1031 bytes and reads back row for row; the reader
// refuses short, foreign-kind and truncated copies; the merge takes only missing rows from another
// edition, changed rows from the same one, and skips the own, reserved and unnumbered rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_roster_copy.h"
#include "daemon/nets/net_state.h"

namespace {

// Builds net records in memory, turns them into the roster copy's bytes and checks what the reader
// and the merge make of them. net_with fills a sender's record and copy_of encodes it; the merge
// tests read those bytes into a net_roster_copy and merge it into a second record, the receiver,
// whose last_edition decides how much of the copy counts. Row i gets number i + 1 and row 0 is the
// owner N0AAA. Odd rows carry the not-heard mark, so a leak of it through the copy would show.
std::unique_ptr<net_state> net_with(int rows, uint8_t edition) {
    auto ns = std::make_unique<net_state>();
    net_state_init(ns.get());
    net_name_pack("TEST", &ns->net_packed);
    std::strcpy(ns->net_name, "TEST");
    std::strcpy(ns->owner, "N0AAA");
    ns->edition = edition;
    for (int i = 0; i < rows; i++) {
        char cs[16];
        std::snprintf(cs, sizeof cs, "K%uAB", unsigned(i) % 1000u);
        net_roster_put(ns.get(), i == 0 ? "N0AAA" : cs, uint8_t(i + 1),
                       uint8_t(i % 2 ? NET_ROW_NOT_HEARD : 0));
    }
    return ns;
}

// The buffer starts at the largest copy and shrinks to the length the builder returns, so a build
// that returns 0 gives an empty vector.
std::vector<uint8_t> copy_of(const net_state *ns) {
    std::vector<uint8_t> out(NET_ROSTER_COPY_MAX);
    out.resize(net_roster_copy_build(ns, out.data(), out.size()));
    return out;
}

// The size is a 15-byte head plus 8 bytes a row: 15 + 127 * 8 = 1031. A row starts with the packed
// callsign and has its number at byte 6 and its flags at byte 7, which gives the offsets below.
TEST(NetRosterCopy, AFullRosterIs1031BytesAndReadsBack) {
    auto ns = net_with(127, 7);
    ns->roster[5].flags = NET_ROW_LEFT | NET_ROW_OWNER_MARK | 0x40 | NET_ROW_NOT_HEARD;
    int rows = 0;
    std::vector<uint8_t> buf(NET_ROSTER_COPY_MAX);
    ASSERT_EQ(net_roster_copy_build(ns.get(), buf.data(), buf.size(), &rows), 1031u);
    EXPECT_EQ(rows, 127);
    EXPECT_EQ(net_roster_copy_build(ns.get(), buf.data(), 1030), 0u);  // one byte short: nothing
    net_roster_copy c{};
    // These are still the first build's bytes, so the refused build just above must not have
    // spoiled them.
    ASSERT_TRUE(net_roster_copy_read(buf.data(), 1031, &c));
    EXPECT_EQ(c.net_packed, ns->net_packed);
    EXPECT_EQ(c.edition, 7);
    EXPECT_EQ(c.n, 127);
    char owner[16];
    ASSERT_TRUE(callsign_decompress(c.owner, owner, sizeof owner));
    EXPECT_STREQ(owner, "N0AAA");
    char cs[16];
    ASSERT_TRUE(callsign_decompress(c.rows + 8 * 126, cs, sizeof cs));
    EXPECT_STREQ(cs, ns->roster[126].callsign);
    EXPECT_EQ(c.rows[8 * 126 + 6], 127);
    // Not-heard and the two high bits stay home.
    EXPECT_EQ(c.rows[8 * 5 + 7], NET_ROW_LEFT | NET_ROW_OWNER_MARK);
}

TEST(NetRosterCopy, TheReaderRefusesWhatDoesNotHoldTogether) {
    auto ns = net_with(3, 2);
    const std::vector<uint8_t> good = copy_of(ns.get());
    ASSERT_EQ(good.size(), 15u + 3 * 8);
    // len is what the reader is told and patch_at the byte to overwrite, -1 for none. Three rows
    // make 39 bytes. Byte 0 is the kind and byte 14 the row count: a count of 4 needs 15 + 4 * 8 =
    // 47 bytes and is refused at 39, while a count of 0 fits a bare 15-byte head.
    struct row {
        const char *name;
        size_t len;
        int patch_at;
        uint8_t patch;
        bool ok;
    } rows[] = {
        {"whole", good.size(), -1, 0, true},
        {"longer than its rows", good.size(), -1, 0, true},
        {"head only", 14, -1, 0, false},
        {"one row byte short", good.size() - 1, -1, 0, false},
        {"held-mail list record", good.size(), 0, 2, false},
        {"128 rows", good.size(), 14, 128, false},
        {"rows beyond the bytes", good.size(), 14, 4, false},
        {"no rows", 15, 14, 0, true},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> b = good;
        // Eight spare zero bytes really exist, enough for a fourth row, so a refusal has to come
        // from the length passed in.
        b.resize(good.size() + 8, 0);
        if (r.patch_at >= 0) b[size_t(r.patch_at)] = r.patch;
        net_roster_copy c{};
        EXPECT_EQ(net_roster_copy_read(b.data(), r.len, &c), r.ok) << r.name;
    }
    net_roster_copy c{};
    EXPECT_FALSE(net_roster_copy_read(nullptr, 40, &c));
}

TEST(NetRosterCopy, AnotherEditionOnlyAddsMissingRows) {
    auto sender = net_with(4, 5);
    auto here = std::make_unique<net_state>();
    net_state_init(here.get());
    here->net_packed = sender->net_packed;
    here->last_edition = 7;
    here->edition = 7;
    net_roster_put(here.get(), "K1AB", 9, 0);  // the copy says 2: kept, edition 7 is newer here
    const std::vector<uint8_t> b = copy_of(sender.get());
    net_roster_copy c{};
    ASSERT_TRUE(net_roster_copy_read(b.data(), b.size(), &c));
    // The copy is edition 5 and the receiver holds 7, so K1AB, already here, keeps its number 9.
    // N0AAA, K2AB and K3AB are added, and m.rows still counts all four.
    const net_roster_merge m = net_roster_copy_merge(here.get(), &c, "W1AW");
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.added, 3);
    EXPECT_EQ(m.changed, 0);
    EXPECT_EQ(net_roster_find(here.get(), "K1AB")->number, 9);
    EXPECT_EQ(net_roster_find(here.get(), "K2AB")->source, 0);
    EXPECT_EQ(here->last_edition, 7);
}

TEST(NetRosterCopy, TheSameEditionMergesChangedRowsAndSkipsOwnAndUnnumbered) {
    auto sender = net_with(4, 3);
    sender->roster[2].number = 0;                 // K2AB unnumbered: skipped
    net_roster_put(sender.get(), "W1AW", 5, 0);   // the receiver itself: skipped
    net_roster_put(sender.get(), "0TEST", 6, 0);  // reserved: skipped
    auto here = std::make_unique<net_state>();
    net_state_init(here.get());
    here->net_packed = sender->net_packed;
    here->last_edition = 3;
    net_roster_put(here.get(), "K1AB", 2, 0);             // only not-heard differs: unchanged
    net_roster_put(here.get(), "K3AB", 7, NET_ROW_LEFT);  // number and flags differ: changed
    net_roster_put(here.get(), "W1AW", 9, 0);
    const std::vector<uint8_t> b = copy_of(sender.get());
    net_roster_copy c{};
    ASSERT_TRUE(net_roster_copy_read(b.data(), b.size(), &c));
    // Six rows travel. N0AAA is missing here and added, K1AB matches, K3AB goes from 7 to 4 and
    // loses its left flag, and K2AB, W1AW and 0TEST are skipped.
    const net_roster_merge m = net_roster_copy_merge(here.get(), &c, "W1AW");
    EXPECT_EQ(m.added, 1);  // N0AAA
    EXPECT_EQ(m.changed, 1);
    EXPECT_EQ(net_roster_find(here.get(), "K3AB")->number, 4);
    EXPECT_EQ(net_roster_find(here.get(), "K3AB")->flags, 0);  // the sender's not-heard mark stays home
    EXPECT_EQ(net_roster_find(here.get(), "W1AW")->number, 9);
    EXPECT_EQ(net_roster_find(here.get(), "K2AB"), nullptr);
    EXPECT_EQ(net_roster_find(here.get(), "0TEST"), nullptr);
}

TEST(NetRosterCopy, WithoutAHeldEditionTheCopysIsTaken) {
    auto sender = net_with(2, 9);
    auto here = std::make_unique<net_state>();
    net_state_init(here.get());
    here->net_packed = sender->net_packed;
    const std::vector<uint8_t> b = copy_of(sender.get());
    net_roster_copy c{};
    ASSERT_TRUE(net_roster_copy_read(b.data(), b.size(), &c));
    // The receiver was given no last_edition, so it adopts the copy's 9 together with both rows.
    net_roster_copy_merge(here.get(), &c, "W1AW");
    EXPECT_EQ(here->last_edition, 9);
    EXPECT_EQ(here->roster_count, 2);
}

}  // namespace
