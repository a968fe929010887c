/*
 * Runs the client send queue by itself, without an event loop, through the csq_ calls. Requests
 * made by a helper are pushed with an id of their own or none, then peeked at, popped, replaced or
 * dropped, and the remaining order and ids are compared. Ownership decides the cleanup: a request
 * the queue took belongs to it until popped, while a popped or refused one is freed by the test.
 */
#include "daemon/air/client_send_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Queue {
    client_send_queue q;
    Queue() { EXPECT_TRUE(csq_init(&q)); }
    ~Queue() { csq_destroy(&q); }
};

// An id of 0 asks the queue to number the request on push; another value is kept. The length comes
// from strlen, so the body's terminating zero is not counted.
send_request *req(const char *dst, const char *body = "hi", uint32_t id = 0) {
    send_request *r = send_request_create(dst, 7, body, uint32_t(std::strlen(body)));
    r->id = id;
    return r;
}

TEST(ClientSendQueue, IdsAreGivenAndRaised) {
    Queue s;
    uint32_t id = 0;
    size_t depth = 0;
    EXPECT_EQ(csq_push(&s.q, req("W1AW"), 16, 100, &id, &depth), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(depth, 1u);
    // A given id above the counter is kept and lifts it, so the next unnumbered push gets 42. The
    // depth pointer may be null.
    EXPECT_EQ(csq_push(&s.q, req("W1AW", "x", 41), 16, 100, &id, nullptr), 0);
    EXPECT_EQ(id, 41u);
    EXPECT_EQ(csq_push(&s.q, req("W1AW"), 16, 100, &id, &depth), 0);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(depth, 3u);
    EXPECT_EQ(csq_push(&s.q, req("W1AW", "x", 5), 16, 100, &id, nullptr), 0);
    EXPECT_EQ(csq_push(&s.q, req("W1AW"), 16, 100, &id, nullptr), 0);
    EXPECT_EQ(id, 43u);  // a lower given id does not lower the counter
}

TEST(ClientSendQueue, FullQueueLeavesTheRequestWithTheCaller) {
    Queue s;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(csq_push(&s.q, req("W1AW"), 16, 0, nullptr, nullptr), 0);
    send_request *extra = req("W1AW");
    // Refusal returns 1 and leaves the id at 0, so the caller can still free the request.
    EXPECT_EQ(csq_push(&s.q, extra, 16, 0, nullptr, nullptr), 1);
    EXPECT_EQ(extra->id, 0u);
    send_request_free(extra);
    // A cap of 0 sets no limit, so this refusal comes from the null request and not from the 16
    // already queued.
    EXPECT_EQ(csq_push(&s.q, nullptr, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(csq_depth(&s.q), 16u);
    EXPECT_EQ(csq_drop_all(&s.q), 16u);
    EXPECT_EQ(csq_depth(&s.q), 0u);
}

// A callsign goes to dst_call, cut to 10 characters, and 0NET42 to dst_reserved. Peek lists
// dst_call, or 0CQCQCQ when that is empty, so a reserved destination is listed like a general
// call.
TEST(ClientSendQueue, DestinationsAndPeek) {
    struct Case {
        const char *dst, *call, *reserved, *listed;
    } cases[] = {
        {"W1AW", "W1AW", "", "W1AW"},
        {"0CQCQCQ", "", "", "0CQCQCQ"},
        {"", "", "", "0CQCQCQ"},
        {nullptr, "", "", "0CQCQCQ"},
        {"0NET42", "", "0NET42", "0CQCQCQ"},
        {"VERYLONGCALLSIGN", "VERYLONGCA", "", "VERYLONGCA"},
    };
    for (const auto &c : cases) {
        Queue s;
        send_request *r = send_request_create(c.dst, 99, "abc", 3);
        EXPECT_STREQ(r->dst_call, c.call);
        EXPECT_STREQ(r->dst_reserved, c.reserved);
        ASSERT_EQ(csq_push(&s.q, r, 0, 0, nullptr, nullptr), 0);
        uint32_t id = 0, tag = 0, len = 0;
        char text[16];
        ASSERT_TRUE(csq_peek_head(&s.q, &id, text, sizeof text, &tag, &len));
        EXPECT_STREQ(text, c.listed);
        EXPECT_EQ(tag, 99u);
        EXPECT_EQ(len, 3u);
        // Four bytes hold three characters and the terminator: W1AW reads back as W1A. The null
        // outputs are skipped.
        char small[4];
        csq_peek_head(&s.q, nullptr, small, sizeof small, nullptr, nullptr);
        EXPECT_EQ(std::string(small), std::string(c.listed).substr(0, 3));
    }
}

TEST(ClientSendQueue, PopsKeepOrder) {
    Queue s;
    csq_push(&s.q, req("A1A", "long body"), 0, 0, nullptr, nullptr);  // id 1
    csq_push(&s.q, req("B1B", "ab"), 0, 0, nullptr, nullptr);         // id 2
    csq_push(&s.q, req("C1C", "abc"), 0, 0, nullptr, nullptr);        // id 3
    csq_push(&s.q, req("D1D", "a"), 0, 0, nullptr, nullptr);          // id 4

    // The first body of at most 3 bytes is id 2 with "ab"; id 1 has 9 bytes and is passed over
    // without losing its place.
    send_request *r = csq_pop_first_at_most(&s.q, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 2u);
    csq_push_front(&s.q, r);  // back at the head, id unchanged
    uint32_t id = 0;
    csq_peek_head(&s.q, &id, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(id, 2u);

    auto short_body = [](void *, const send_request *x) { return x->body_len <= 3; };
    // The order is now 2, 1, 3, 4. Ids 2, 3 and 4 match, but the output array has room for two, so
    // id 4 stays queued behind id 1.
    EXPECT_EQ(csq_count_where(&s.q, short_body, nullptr), 3u);
    send_request *out[2];
    ASSERT_EQ(csq_pop_where(&s.q, short_body, nullptr, out, 2), 2u);
    EXPECT_EQ(out[0]->id, 2u);
    EXPECT_EQ(out[1]->id, 3u);
    send_request_free(out[0]);
    send_request_free(out[1]);
    // The bodies left have 9 and 1 bytes, so a limit of 0 matches neither and removes nothing.
    EXPECT_EQ(csq_pop_first_at_most(&s.q, 0), nullptr);

    r = csq_pop_head(&s.q);
    EXPECT_EQ(r->id, 1u);
    send_request_free(r);
    r = csq_pop_head(&s.q);
    EXPECT_EQ(r->id, 4u);
    send_request_free(r);
    EXPECT_EQ(csq_pop_head(&s.q), nullptr);
}

TEST(ClientSendQueue, ReplaceKeepsPlaceAndDropFrees) {
    Queue s;
    csq_push(&s.q, req("A1A"), 0, 10, nullptr, nullptr);
    csq_push(&s.q, req("B1B"), 0, 20, nullptr, nullptr);
    csq_push(&s.q, req("C1C"), 0, 30, nullptr, nullptr);

    // The empty destination, together with the true argument below, makes the replacement take
    // over B1B from the request it displaces.
    send_request *fresh = send_request_create("", 1, "new text", 8);
    ASSERT_TRUE(csq_replace_by_id(&s.q, 2, fresh, true, 500));
    send_request *missing = req("X1X");
    EXPECT_FALSE(csq_replace_by_id(&s.q, 99, missing, true, 500));
    // When no request has the id, the replacement still belongs to the caller.
    send_request_free(missing);
    EXPECT_TRUE(csq_drop_by_id(&s.q, 1));
    EXPECT_FALSE(csq_drop_by_id(&s.q, 1));

    struct Row {
        uint32_t id;
        std::string dst, body;
        uint64_t age;
    };
    std::vector<Row> rows;
    // Listing at time 100 gives C1C, queued at 30, an age of 70. The replacement is stamped 500,
    // and its age is held at 0 where an unsigned subtraction would wrap to a huge number.
    csq_foreach(
        &s.q, 100,
        [](void *u, uint32_t id, const char *dst, uint64_t age, const uint8_t *body, uint32_t len) {
            static_cast<std::vector<Row> *>(u)->push_back(
                {id, dst, std::string(reinterpret_cast<const char *>(body), len), age});
        },
        &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2u);
    EXPECT_EQ(rows[0].dst, "B1B");  // kept destination
    EXPECT_EQ(rows[0].body, "new text");
    EXPECT_EQ(rows[0].age, 0u);  // queued later than "now"
    EXPECT_EQ(rows[1].id, 3u);
    EXPECT_EQ(rows[1].age, 70u);
}

// Without a queue each call gives its empty or refusing answer: 1 for a push, 0 for a count, null
// for a pop, false for a peek.
TEST(ClientSendQueue, NullQueueIsHarmless) {
    EXPECT_EQ(csq_push(nullptr, nullptr, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(csq_depth(nullptr), 0u);
    EXPECT_EQ(csq_pop_head(nullptr), nullptr);
    EXPECT_FALSE(csq_peek_head(nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(csq_drop_all(nullptr), 0u);
    csq_destroy(nullptr);
}

}  // namespace
