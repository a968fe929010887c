// Standing orders' rules: the advert, lacking and giving, the subject cleaning and the judge.
#include "daemon/nets/orders_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "daemon/frames/net_frame.h"

namespace {

// Tries the standing-orders rules on small net records, with no loop or radio. The rules compare
// tags: the orders held (orders_tag), those net control advertises (traffic.orders_nc_tag) and,
// for the judge, those just heard; a tag of 0 stands for none. a_net() builds the record they
// read, with owner N0OWN, net control N0AAA and members N0BBB and N0CCC. Its nc argument only sets
// the seat, so the caller must pass the number that fits the roster: 1 for net control, 2 for the
// member N0BBB.
std::unique_ptr<net_state> a_net(bool nc, uint8_t own_number) {
    auto ns = std::make_unique<net_state>();
    net_state_init(ns.get());
    net_name_pack("TEST", &ns->net_packed);
    std::strcpy(ns->net_name, "TEST");
    ns->own_number = own_number;
    if (nc) ns->seat_standing = NET_SEAT_HOLDING;
    std::strcpy(ns->owner, "N0OWN");
    std::strcpy(ns->nc_callsign, "N0AAA");
    net_roster_put(ns.get(), "N0AAA", 1, 0);
    net_roster_put(ns.get(), "N0BBB", 2, 0);
    net_roster_put(ns.get(), "N0CCC", 3, 0);
    return ns;
}

TEST(OrdersRules, AdvertLackingAndGiving) {
    struct Case {
        bool nc;
        uint8_t held, adv;
        bool posting;
        uint8_t want_adv;
        bool lacking, can_give;
    } cases[] = {
        {true, 7, 0, false, 7, false, true},  // net control advertises what it holds
        {true, 7, 7, false, 7, false, true},
        {true, 7, 9, false, 0, false, false},  // it advertises other orders it does not hold
        {true, 0, 0, false, 0, false, false},
        {false, 0, 7, false, 7, true, false},  // a member without them lacks them
        {false, 7, 7, false, 7, false, true},
        {false, 5, 7, false, 7, true, false},
        {false, 5, 7, true, 7, false, false},  // not while posting its own
        {false, 5, 0, false, 0, false, false},
    };
    for (const Case &k : cases) {
        auto ns = a_net(k.nc, k.nc ? 1 : 2);
        ns->orders_tag = k.held;
        ns->traffic.orders_nc_tag = k.adv;
        ns->traffic.orders_posting = k.posting;
        SCOPED_TRACE(testing::Message() << "nc " << k.nc << " held " << int(k.held) << " adv " << int(k.adv));
        EXPECT_EQ(net_orders_adv(ns.get()), k.want_adv);
        EXPECT_EQ(net_orders_lacking(ns.get()), k.lacking);
        EXPECT_EQ(net_orders_can_give(ns.get()), k.can_give);
    }
    // With no net and no tags there is nothing to advertise.
    net_state none{};
    net_state_init(&none);
    EXPECT_EQ(net_orders_adv(&none), 0);
}

TEST(OrdersRules, TheSubjectLosesTheSettingsSeparatorsAndIsCut) {
    // Room for 60 characters and the closing zero, which is why 70 letters come out as 60 below.
    char out[61];
    // Each of the bar, quote, backslash and tab becomes one space, so the length stays the same.
    const char s[] = "a|b\"c\\d\te";
    net_orders_subject_clean(s, std::strlen(s), out, sizeof out);
    EXPECT_STREQ(out, "a b c d e");
    const std::string longer(70, 'x');
    net_orders_subject_clean(longer.data(), longer.size(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 60u);
}

TEST(OrdersRules, TheJudgeTakesOrdersOnlyFromTheOwnerNetControlOrTheCurrentCopy) {
    // The accepted cases have flags 0x84 or 0x85, while 0x04 is "untagged", so bit 0x80 must be
    // set. A member may pass on only the advertised orders: N0CCC with tag 9 is taken when 9 is
    // advertised, and tag 8 is not. Net control refuses even the matching copy from a member, but
    // takes the owner's.
    struct Case {
        const char *name;
        bool nc;
        uint8_t own_number;
        uint8_t flags;
        const char *to, *sender;
        uint8_t tag, held, adv;
        const char *want;  // null: accepted
    } cases[] = {
        {"no flag", false, 2, 0x04, "0TEST", "N0AAA", 9, 0, 0, "untagged"},
        {"not a net", false, 2, 0x84, "N0BBB", "N0AAA", 9, 0, 0, "untagged"},
        {"other net", false, 2, 0x84, "0OTHER", "N0AAA", 9, 0, 0, "other_net"},
        {"no number", false, 0, 0x84, "0TEST", "N0AAA", 9, 0, 0, "not_a_member"},
        {"own", false, 2, 0x84, "0TEST", "N0BBB", 9, 0, 0, "own"},
        {"no sender", false, 2, 0x84, "0TEST", "", 9, 0, 0, "own"},
        {"already held", false, 2, 0x84, "0TEST", "N0AAA", 9, 9, 0, "already_held"},
        {"owner", false, 2, 0x84, "0TEST", "N0OWN", 9, 0, 0, nullptr},
        {"net control", false, 2, 0x85, "0test", "N0AAA", 9, 0, 0, nullptr},
        {"member with the advertised", false, 2, 0x84, "0TEST", "N0CCC", 9, 0, 9, nullptr},
        {"member with others", false, 2, 0x84, "0TEST", "N0CCC", 8, 0, 9, "not_the_current_orders"},
        {"member nothing advertised", false, 2, 0x84, "0TEST", "N0CCC", 8, 0, 0, "not_owner_or_net_control"},
        {"stranger", false, 2, 0x84, "0TEST", "N0ZZZ", 9, 0, 9, "not_owner_or_net_control"},
        {"net control hears a member", true, 1, 0x84, "0TEST", "N0CCC", 9, 0, 9, "not_owner_or_net_control"},
        {"net control hears the owner", true, 1, 0x84, "0TEST", "N0OWN", 9, 0, 0, nullptr},
    };
    for (const Case &k : cases) {
        auto ns = a_net(k.nc, k.own_number);
        ns->orders_tag = k.held;
        ns->traffic.orders_nc_tag = k.adv;
        const net_orders_heard h{k.flags, k.to, k.sender, k.tag};
        // This must be the callsign behind own_number in the roster; the "own" case depends on it,
        // as its sender is N0BBB.
        const char *own = k.nc ? "N0AAA" : "N0BBB";
        const char *got = net_orders_judge(ns.get(), own, &h);
        // A null result means accepted; giving it a name keeps both sides printable when a case
        // fails.
        EXPECT_STREQ(got ? got : "accepted", k.want ? k.want : "accepted") << k.name;
    }
}

}  // namespace
