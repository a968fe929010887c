// The hotplug notice board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/audio/hotplug.h"

namespace {

// Subscribers here only collect or count what the notice board hands them, and the tests look at
// the result after publishing. The board is shared by the whole process, so each test must give
// its slots back before its Seen goes out of scope.
struct Seen {
    std::vector<hotplug_event> events;
};

void keep(void *user, const hotplug_event *ev) { static_cast<Seen *>(user)->events.push_back(*ev); }

TEST(Hotplug, SlotsFillAndFreedSlotGetsANewId) {
    Seen seen;
    std::vector<int> ids;
    for (int i = 0; i < HOTPLUG_SLOTS; i++) ids.push_back(hotplug_subscribe(keep, &seen));
    for (int id : ids) EXPECT_GT(id, 0);
    // 0 is the answer for a full board and for a missing callback; real ids are above 0.
    EXPECT_EQ(hotplug_subscribe(keep, &seen), 0);
    EXPECT_EQ(hotplug_subscribe(nullptr, &seen), 0);
    hotplug_unsubscribe(0);
    hotplug_unsubscribe(ids[3]);
    const int again = hotplug_subscribe(keep, &seen);
    // Ids are not handed out again. The loop below can therefore pass the stale ids[3] a second
    // time without removing the subscriber that took over its slot.
    EXPECT_GT(again, ids.back());
    hotplug_publish(HOTPLUG_KIND_SOUND, 0, "card", 0, nullptr);
    EXPECT_EQ(seen.events.size(), static_cast<size_t>(HOTPLUG_SLOTS));
    for (int id : ids) hotplug_unsubscribe(id);
    hotplug_unsubscribe(again);
    hotplug_publish(HOTPLUG_KIND_SOUND, 1, "card", 0, "back");  // no one listens
    EXPECT_EQ(seen.events.size(), static_cast<size_t>(HOTPLUG_SLOTS));
}

TEST(Hotplug, TextsAreCutAndMissingOnesEmpty) {
    Seen seen;
    const int id = hotplug_subscribe(keep, &seen);
    const std::string long_name(300, 'n');
    hotplug_publish(HOTPLUG_KIND_RIG, 1, long_name.c_str(), 7, nullptr);
    hotplug_unsubscribe(id);
    ASSERT_EQ(seen.events.size(), 1u);
    // 300 characters are cut to 255, and a null detail arrives as an empty text.
    EXPECT_EQ(std::string(seen.events[0].name), std::string(255, 'n'));
    EXPECT_STREQ(seen.events[0].detail, "");
    EXPECT_EQ(seen.events[0].number, 7);
    EXPECT_EQ(seen.events[0].kind, HOTPLUG_KIND_RIG);
    EXPECT_EQ(seen.events[0].present, 1);
}

// A callback may unsubscribe itself while the notice is delivered: no deadlock.
TEST(Hotplug, CallbackMayUnsubscribe) {
    // Static, because a lambda with captures cannot become a plain function pointer.
    static int my_id = 0;
    static int calls = 0;
    my_id = hotplug_subscribe(
        [](void *, const hotplug_event *) {
            calls++;
            hotplug_unsubscribe(my_id);
        },
        nullptr);
    hotplug_publish(HOTPLUG_KIND_SOUND, 0, "x", 0, "");
    hotplug_publish(HOTPLUG_KIND_SOUND, 0, "x", 0, "");
    EXPECT_EQ(calls, 1);
}

}  // namespace
