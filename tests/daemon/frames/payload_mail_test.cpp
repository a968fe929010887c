/*
 * Checks the mail codec down to single bytes: an 8-byte header with version, flags, counts and
 * date, then addresses, optional fields, a 16-bit body length and the body, with numbers low byte
 * first. Tests that encode a mail start from empty_mail, change fields, and compare exact bytes or
 * decode into a second record. full_mail and expect_same carry the round trips, first alone and at
 * the end through the envelope. Records hold pointers to storage owned by the test, so that
 * storage must outlive them. The bundle test packs several mails behind one small header.
 */
#include "common/payloads/payload_mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The braces zero the counts and lengths and null the pointers, so a test sets just the fields it
// is about. Version 2 is the one the decoder accepts here; version 3 encodes but does not decode.
payload_mail_record empty_mail() {
    payload_mail_record m{};
    m.version = 2;
    return m;
}

// Asks for the size first and then requires the encoder to return the same number for a buffer of
// exactly that size. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
Bytes encode(const payload_mail_record &m) {
    int n = payload_mail_encoded_size(&m);
    EXPECT_GT(n, 0);
    // A negative error code would turn into a huge size_t, so a failed size call yields an empty
    // buffer instead.
    Bytes out(n > 0 ? n : 0);
    EXPECT_EQ(payload_mail_encode(&m, out.data(), out.size()), n);
    return out;
}

// Uses the length, not a terminator. A null pointer becomes an empty string, so an absent field
// and an empty one compare equal.
std::string text(const char *p, size_t n) { return p ? std::string(p, n) : std::string(); }

TEST(PayloadMail, EmptyMailIsTenBytesAndDecodesBack) {
    payload_mail_record m = empty_mail();
    Bytes b = encode(m);
    EXPECT_EQ(b, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Declared without an initialiser, so the checks below rely on the decoder writing the fields,
    // including zero lengths and null pointers.
    payload_mail_record d;
    ASSERT_EQ(payload_mail_decode(b.data(), b.size(), &d), 0);
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.flags, 0);
    EXPECT_EQ(d.body_len, 0u);
    EXPECT_EQ(d.body, nullptr);
}

// The body length has 20 bits: the low 16 sit in the two bytes before the body, the high 4 in the
// upper half of byte 0. 65536 is 0x10000, so the low part is 0 and the high part is 1, which next
// to version 2 makes 0x12. Dropping the nibble would read this body as empty.
TEST(PayloadMail, BodyLengthHighBitsRideInHeaderNibble) {
    Bytes body(65536, 'z');
    payload_mail_record m = empty_mail();
    m.body = body.data();
    m.body_len = 65536;
    Bytes b = encode(m);
    ASSERT_EQ(b.size(), 10u + 65536);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[9], 0);
    payload_mail_record d;
    ASSERT_EQ(payload_mail_decode(b.data(), b.size(), &d), 0);
    EXPECT_EQ(d.body_len, 65536u);
}

TEST(PayloadMail, SubjectAndOneAddresseeExactBytes) {
    payload_mail_record m = empty_mail();
    m.flags = MAIL_F_SUBJECT;
    m.to_count = 1;
    ASSERT_TRUE(callsign_compress("DL1ABC", m.to[0]));
    m.date_s = 0x01020304;
    m.subject = "Hi";
    m.subject_len = 2;
    m.body = reinterpret_cast<const uint8_t *>("x");
    m.body_len = 1;
    Bytes b = encode(m);
    // Version 2, the subject flag, one addressee, no copies, then the date 0x01020304 with its
    // lowest byte first.
    Bytes expect = {0x02, 0x01, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01};
    expect.insert(expect.end(), m.to[0], m.to[0] + 6);
    // The subject is one length byte and its characters; the body is a two-byte length, 01 00, and
    // then 'x'.
    expect.insert(expect.end(), {0x02, 0x48, 0x69, 0x01, 0x00, 0x78});
    EXPECT_EQ(b, expect);
}

TEST(PayloadMail, AuthorWithEmptyPosition) {
    payload_mail_record m = empty_mail();
    m.flags = MAIL_F_AUTHOR;
    m.author = "A";
    m.author_len = 1;
    Bytes b = encode(m);
    // The author section starts right after the 8-byte header, as there are no addresses: length
    // 1, 'A', then position length 0. The position length is written even when the position is
    // empty.
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 11), (Bytes{0x01, 0x41, 0x00}));
    payload_mail_record d;
    ASSERT_EQ(payload_mail_decode(b.data(), b.size(), &d), 0);
    EXPECT_EQ(text(d.author, d.author_len), "A");
    EXPECT_EQ(d.position_len, 0u);

    // Both empty: refused when encoding, malformed when received.
    m.author_len = 0;
    EXPECT_EQ(payload_mail_encoded_size(&m), MAIL_E_EMPTY);
    // Turns the author section 01 41 00 into 00 00: the length becomes 0 and the 'A' is removed,
    // so that the following bytes still line up and the two empty names are the sole fault.
    b[8] = 0;
    b.erase(b.begin() + 9);
    EXPECT_EQ(payload_mail_decode(b.data(), b.size(), &d), MAIL_E_MALFORMED);
}

// Each validation code on a case that reaches it, in rule order.
TEST(PayloadMail, ValidationCodesTable) {
    // Static, so the lambdas can take its address without a capture. A lambda with a capture would
    // not convert to the plain function pointer in Case.
    static const uint8_t one = 'q';
    struct Case {
        const char *name;
        void (*edit)(payload_mail_record &);
        int expect;
    };
    const Case cases[] = {
        {"version 0", [](payload_mail_record &m) { m.version = 0; }, MAIL_E_ARG},
        {"version 16", [](payload_mail_record &m) { m.version = 16; }, MAIL_E_ARG},
        {"version 3 encodes", [](payload_mail_record &m) { m.version = 3; }, 10},
        {"body too long",
         [](payload_mail_record &m) {
             // One more than 0xFFFFF, the largest length that 20 bits can hold. The pointer is set
             // so that the length, not a missing body, is what fails.
             m.body_len = 0x100000;
             m.body = &one;
         },
         MAIL_E_ARG},
        {"17 addressees", [](payload_mail_record &m) { m.to_count = 17; }, MAIL_E_ARG},
        {"17 copies", [](payload_mail_record &m) { m.cc_count = 17; }, MAIL_E_ARG},
        {"subject empty",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_SUBJECT;
             // The pointer is not null here; the length left at 0 is what makes the subject empty.
             m.subject = "";
         },
         MAIL_E_EMPTY},
        {"subject 256",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_SUBJECT;
             m.subject = "s";
             // 255 is the most that the one-byte subject length can hold. The string has a single
             // character, so the length must be refused before any copying.
             m.subject_len = 256;
         },
         MAIL_E_ARG},
        {"display missing",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_FROM_DISPLAY;
             m.from_display_len = 3;
         },
         MAIL_E_EMPTY},
        {"display 32",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_FROM_DISPLAY;
             m.from_display = "d";
             // A display name that is too long gives the same code as a missing one, while a
             // 32-byte author below gives MAIL_E_ARG. Callers cannot tell the two display name
             // faults apart.
             m.from_display_len = 32;
         },
         MAIL_E_EMPTY},
        {"author 32",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_AUTHOR;
             m.author = "a";
             m.author_len = 32;
         },
         MAIL_E_ARG},
        {"position missing",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_AUTHOR;
             m.author = "a";
             m.author_len = 1;
             // The author alone would be valid; the length of 2 with a null position is what
             // fails.
             m.position_len = 2;
         },
         MAIL_E_ARG},
        {"position only 32",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_AUTHOR;
             m.position = "p";
             m.position_len = 32;
         },
         MAIL_E_ARG},
        {"body missing", [](payload_mail_record &m) { m.body_len = 1; }, MAIL_E_ARG},
        {"ext count 0", [](payload_mail_record &m) { m.flags = MAIL_F_EXT_TO; }, MAIL_E_EMPTY},
        {"ext count 9",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_EXT_TO;
             // Too many external addressees share the code for none at all, unlike 17 ordinary
             // addressees, which give MAIL_E_ARG.
             m.ext_count = 9;
         },
         MAIL_E_EMPTY},
        {"ext address 64",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_EXT_TO;
             m.ext_count = 1;
             m.ext_to[0] = "e";
             m.ext_to_len[0] = 64;
         },
         MAIL_E_ARG},
        {"no attachments", [](payload_mail_record &m) { m.flags = MAIL_F_ATTACHMENTS; }, MAIL_E_EMPTY},
        {"attachment unnamed",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_ATTACHMENTS;
             // The attachment entry is still zeroed, so it has neither a name nor data.
             m.attachment_count = 1;
         },
         MAIL_E_ARG},
        {"attachment data missing",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_ATTACHMENTS;
             m.attachment_count = 1;
             // Null data is refused because the length is 4. With length 0 it is valid, as the
             // empty attachment in full_mail shows.
             m.attachments[0] = {.name = "n", .name_len = 1, .mime_code = 1, .data = nullptr, .data_len = 4};
         },
         MAIL_E_ARG},
        {"attachment too large",
         [](payload_mail_record &m) {
             m.flags = MAIL_F_ATTACHMENTS;
             m.attachment_count = 1;
             // 0x80000000 is one past the largest 32-bit int, so the total size could not be
             // returned as a positive int. The answer is MAIL_E_ROOM from the size call as well,
             // before a buffer is involved.
             m.attachments[0] = {
                 .name = "n", .name_len = 1, .mime_code = 1, .data = &one, .data_len = 0x80000000u};
         },
         MAIL_E_ROOM},
        // The first failing rule decides: a bad version beats an empty subject.
        {"order",
         [](payload_mail_record &m) {
             m.version = 0;
             m.flags = MAIL_F_SUBJECT;
         },
         MAIL_E_ARG},
    };
    // Each case edits a fresh record, so no fault leaks into the next. The size call and the
    // encoder must give the same answer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        payload_mail_record m = empty_mail();
        c.edit(m);
        EXPECT_EQ(payload_mail_encoded_size(&m), c.expect);
        // 64 bytes are more than the 10 that the one valid case needs, so MAIL_E_ROOM can come
        // only from the record and not from this buffer.
        uint8_t out[64];
        int e = payload_mail_encode(&m, out, sizeof out);
        EXPECT_EQ(e, c.expect == MAIL_E_ROOM ? MAIL_E_ROOM : c.expect);
    }
    EXPECT_EQ(payload_mail_encoded_size(nullptr), MAIL_E_ARG);
    payload_mail_record m = empty_mail();
    // The stated capacity of 10 would be enough, so the null buffer itself is the reason for the
    // refusal.
    EXPECT_EQ(payload_mail_encode(&m, nullptr, 10), MAIL_E_ARG);
}

// Fills a mail that uses all the optional sections tested here. body and att come from the caller
// because the record only points into them: they must outlive it and must not be resized while it
// is in use.
payload_mail_record full_mail(Bytes &body, std::vector<Bytes> &att) {
    payload_mail_record m = empty_mail();
    m.flags = MAIL_F_SUBJECT | MAIL_F_REPLY_TO | MAIL_F_FROM_DISPLAY | MAIL_F_ATTACHMENTS | MAIL_F_EXT_TO |
              MAIL_F_TAG | MAIL_F_AUTHOR;
    m.date_s = 123456789;
    m.to_count = 2;
    m.cc_count = 1;
    callsign_compress("DL1ABC", m.to[0]);
    callsign_compress("G4XYZ", m.to[1]);
    callsign_compress("K1TTT", m.cc[0]);
    m.ext_count = 2;
    m.ext_to[0] = "a@example.org";
    m.ext_to_len[0] = 13;
    m.ext_to[1] = "b@example.net";
    m.ext_to_len[1] = 13;
    m.in_reply_to_crc16 = 0xBEEF;
    m.from_display = "Station Name";
    m.from_display_len = 12;
    m.subject = "Weekly net report";
    m.subject_len = 17;
    m.author = "Ann";
    m.author_len = 3;
    m.position = "JO31";
    m.position_len = 4;
    body.assign(300, 0);
    // Seven steps through all 256 byte values before repeating, so a body read back shifted by a
    // byte or two would not compare equal. Index 37 gives 259, stored as 3.
    for (size_t i = 0; i < body.size(); i++) body[i] = (uint8_t)(i * 7);
    m.body = body.data();
    m.body_len = (uint32_t)body.size();
    // The empty attachment stands between two filled ones, so a mistake in handling length 0 would
    // also spoil the third one.
    att = {Bytes(5, 1), Bytes(), Bytes(70, 3)};
    m.attachment_count = 3;
    const char *names[] = {"a.txt", "empty.bin", "map.ovl"};
    // The type codes come out as 1, 6 and 11. The last has no name of its own in the MimeNames
    // test, yet must still travel unchanged.
    for (int i = 0; i < 3; i++)
        m.attachments[i] = {.name = names[i],
                            .name_len = strlen(names[i]),
                            .mime_code = (uint32_t)(i * 5 + 1),
                            .data = att[i].empty() ? nullptr : att[i].data(),
                            .data_len = (uint32_t)att[i].size()};
    m.tag = 0x1234;
    return m;
}

// Compares the decoded record d with a, the one that was encoded; the version is not compared.
// Counts and lengths use ASSERT before the loops and memcmp calls that depend on them, so a wrong
// count stops the helper before it reads out of range. Such a stop leaves only this helper: the
// calling test goes on.
void expect_same(const payload_mail_record &a, const payload_mail_record &d) {
    EXPECT_EQ(d.flags, a.flags);
    EXPECT_EQ(d.date_s, a.date_s);
    ASSERT_EQ(d.to_count, a.to_count);
    ASSERT_EQ(d.cc_count, a.cc_count);
    EXPECT_EQ(memcmp(d.to, a.to, 6 * a.to_count), 0);
    EXPECT_EQ(memcmp(d.cc, a.cc, 6 * a.cc_count), 0);
    ASSERT_EQ(d.ext_count, a.ext_count);
    for (int i = 0; i < a.ext_count; i++)
        EXPECT_EQ(text(d.ext_to[i], d.ext_to_len[i]), text(a.ext_to[i], a.ext_to_len[i]));
    EXPECT_EQ(d.in_reply_to_crc16, a.in_reply_to_crc16);
    EXPECT_EQ(text(d.from_display, d.from_display_len), text(a.from_display, a.from_display_len));
    EXPECT_EQ(text(d.subject, d.subject_len), text(a.subject, a.subject_len));
    EXPECT_EQ(text(d.author, d.author_len), text(a.author, a.author_len));
    EXPECT_EQ(text(d.position, d.position_len), text(a.position, a.position_len));
    ASSERT_EQ(d.body_len, a.body_len);
    EXPECT_EQ(memcmp(d.body, a.body, a.body_len), 0);
    ASSERT_EQ(d.attachment_count, a.attachment_count);
    for (int i = 0; i < a.attachment_count; i++) {
        EXPECT_EQ(text(d.attachments[i].name, d.attachments[i].name_len),
                  text(a.attachments[i].name, a.attachments[i].name_len));
        // The record field is wider than the single byte expected back, so just the low 8 bits are
        // compared.
        EXPECT_EQ(d.attachments[i].mime_code, a.attachments[i].mime_code & 0xFF);
        ASSERT_EQ(d.attachments[i].data_len, a.attachments[i].data_len);
        // An attachment without data must come back as a null pointer, not as a pointer to
        // whatever follows it.
        if (a.attachments[i].data_len)
            EXPECT_EQ(memcmp(d.attachments[i].data, a.attachments[i].data, a.attachments[i].data_len), 0);
        else
            EXPECT_EQ(d.attachments[i].data, nullptr);
    }
    EXPECT_EQ(d.tag, a.tag);
}

TEST(PayloadMail, EveryFieldRoundTripsAndEveryCutIsMalformed) {
    Bytes body;
    std::vector<Bytes> att;
    payload_mail_record m = full_mail(body, att);
    Bytes b = encode(m);
    payload_mail_record d;
    ASSERT_EQ(payload_mail_decode(b.data(), b.size(), &d), 0);
    expect_same(m, d);
    // The tag is the last two bytes, so the part it covers is the size minus 2.
    EXPECT_EQ(payload_mail_tag_prefix_len(b.data(), b.size()), (int)b.size() - 2);
    // Tries each shorter length, from 0 up to one byte missing. The tag closes the mail, so even
    // the longest cut lacks part of a field. Any negative code passes here.
    for (size_t cut = 0; cut < b.size(); cut++) ASSERT_LT(payload_mail_decode(b.data(), cut, &d), 0) << cut;
    // One short of room at any point is -2.
    EXPECT_EQ(payload_mail_encode(&m, b.data(), b.size() - 1), MAIL_E_ROOM);
}

TEST(PayloadMail, DecodeRefusals) {
    payload_mail_record d;
    // The encoder accepts version 3 in the table above, but the decoder refuses it with a code of
    // its own.
    Bytes v3 = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(payload_mail_decode(v3.data(), v3.size(), &d), MAIL_E_VERSION);
    // This and the next two mails set one flag and leave the count or length byte of that section
    // at 0. The encoder calls this MAIL_E_EMPTY; in received bytes it is malformed.
    Bytes ext0 = {0x02, MAIL_F_EXT_TO, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(payload_mail_decode(ext0.data(), ext0.size(), &d), MAIL_E_MALFORMED);
    Bytes subj0 = {0x02, MAIL_F_SUBJECT, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(payload_mail_decode(subj0.data(), subj0.size(), &d), MAIL_E_MALFORMED);
    Bytes att0 = {0x02, MAIL_F_ATTACHMENTS, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(payload_mail_decode(att0.data(), att0.size(), &d), MAIL_E_MALFORMED);
    // A tagged mail with a byte after its tag: the tag would not cover the whole mail.
    Bytes tagged = {0x02, MAIL_F_TAG, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(payload_mail_decode(tagged.data(), tagged.size(), &d), 0);
    EXPECT_EQ(d.tag, 0x1234);
    tagged.push_back(0);
    EXPECT_EQ(payload_mail_decode(tagged.data(), tagged.size(), &d), MAIL_E_MALFORMED);
    // Without a tag, trailing bytes are ignored.
    Bytes extra = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    EXPECT_EQ(payload_mail_decode(extra.data(), extra.size(), &d), 0);
    // A length of 0 with a valid pointer is malformed input, while a null pointer is an argument
    // error. Seven bytes, further down, are one short of the header.
    EXPECT_EQ(payload_mail_decode(extra.data(), 0, &d), MAIL_E_MALFORMED);
    EXPECT_EQ(payload_mail_decode(nullptr, 3, &d), MAIL_E_ARG);
    EXPECT_EQ(payload_mail_decode(extra.data(), 7, &d), MAIL_E_MALFORMED);
    // The flag announces a tag, but three bytes cannot hold a header, so there is no prefix to
    // report. The untagged mail on the next check gives -1 as well.
    uint8_t three[3] = {0x02, MAIL_F_TAG, 0};
    EXPECT_EQ(payload_mail_tag_prefix_len(three, 3), -1);
    EXPECT_EQ(payload_mail_tag_prefix_len(extra.data(), extra.size()), -1);
}

// The encoder refuses 17 addressees, but the decoder takes a mail with 20, keeps the first 16 and
// steps over the other four. The fields behind them must still be found.
TEST(PayloadMail, TwentyAddresseesKeepSixteenAndLaterFields) {
    Bytes b = {0x02, MAIL_F_SUBJECT, 20, 1, 9, 0, 0, 0};
    // Twenty addressees and one copy, each made of six bytes equal to its position counted from 1.
    // The last addressee kept therefore starts with 16 and the copy with 21; a copy starting with
    // 17 would mean that the surplus was not skipped.
    for (int i = 0; i < 21; i++) b.insert(b.end(), 6, (uint8_t)(i + 1));
    b.insert(b.end(), {2, 'O', 'K', 1, 0, '!'});
    payload_mail_record d;
    ASSERT_EQ(payload_mail_decode(b.data(), b.size(), &d), 0);
    EXPECT_EQ(d.to_count, 16);
    EXPECT_EQ(d.to[15][0], 16);
    ASSERT_EQ(d.cc_count, 1);
    EXPECT_EQ(d.cc[0][0], 21);
    EXPECT_EQ(text(d.subject, d.subject_len), "OK");
    ASSERT_EQ(d.body_len, 1u);
    EXPECT_EQ(d.body[0], '!');
}

// Checks both ends of the table: 10 is the last code here with its own name, and 0, 11 and 255
// fall back to the general type.
TEST(PayloadMail, MimeNames) {
    EXPECT_STREQ(payload_mail_mime_name(0), "application/octet-stream");
    EXPECT_STREQ(payload_mail_mime_name(1), "text/plain");
    EXPECT_STREQ(payload_mail_mime_name(10), "zevra/overlay");
    EXPECT_STREQ(payload_mail_mime_name(11), "application/octet-stream");
    EXPECT_STREQ(payload_mail_mime_name(255), "application/octet-stream");
}

TEST(PayloadMailBundle, TwoMailsExactBytesAndRefusals) {
    Bytes a(10, 0xA1), b(12, 0xB2);
    const uint8_t *mails[] = {a.data(), b.data()};
    size_t lens[] = {10, 12};
    // Two bytes for version and count, then a two-byte length before each mail: 2 + (2 + 10) + (2
    // + 12) = 28.
    EXPECT_EQ(payload_mail_bundle_size(lens, 2), 28);
    Bytes out(28);
    ASSERT_EQ(payload_mail_bundle_encode(mails, lens, 2, out.data(), out.size()), 28);
    Bytes expect = {0x01, 0x02, 0x0A, 0x00};
    expect.insert(expect.end(), a.begin(), a.end());
    expect.insert(expect.end(), {0x0C, 0x00});
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(out, expect);
    EXPECT_EQ(payload_mail_bundle_encode(mails, lens, 2, out.data(), 27), MAIL_E_ROOM);

    const uint8_t *got[MAIL_BUNDLE_MAX];
    size_t got_len[MAIL_BUNDLE_MAX];
    ASSERT_EQ(payload_mail_bundle_decode(out.data(), out.size(), got, got_len, MAIL_BUNDLE_MAX), 2);
    // The second mail starts at 2 + 2 + 10 + 2 = 16. The decoder hands out pointers into the
    // input, so the bundle must outlive them.
    EXPECT_EQ(got[1], out.data() + 16);
    EXPECT_EQ(got_len[1], 12u);

    Bytes bad = out;
    bad[0] = 2;
    EXPECT_EQ(payload_mail_bundle_decode(bad.data(), bad.size(), got, got_len, 8), MAIL_E_VERSION);
    bad = out;
    // A count of 9 or 0 gives the argument code, not the malformed one, even though it comes from
    // received bytes.
    bad[1] = 9;
    EXPECT_EQ(payload_mail_bundle_decode(bad.data(), bad.size(), got, got_len, 8), MAIL_E_ARG);
    bad[1] = 0;
    EXPECT_EQ(payload_mail_bundle_decode(bad.data(), bad.size(), got, got_len, 8), MAIL_E_ARG);
    EXPECT_EQ(payload_mail_bundle_decode(out.data(), 1, got, got_len, 8), MAIL_E_MALFORMED);
    EXPECT_EQ(payload_mail_bundle_decode(out.data(), 27, got, got_len, 8), MAIL_E_MALFORMED);
    bad = out;
    // A mail of length 0 inside a bundle is malformed when received; the size call below refuses
    // it as an argument error.
    bad[2] = bad[3] = 0;
    EXPECT_EQ(payload_mail_bundle_decode(bad.data(), bad.size(), got, got_len, 8), MAIL_E_MALFORMED);

    size_t zero[] = {10, 0};
    EXPECT_EQ(payload_mail_bundle_size(zero, 2), MAIL_E_ARG);
    // lens has two entries, so a count of 9 must be refused before the lengths are read.
    EXPECT_EQ(payload_mail_bundle_size(lens, 9), MAIL_E_ARG);
    EXPECT_EQ(payload_mail_bundle_size(lens, 0), MAIL_E_ARG);
    const uint8_t *holes[] = {a.data(), nullptr};
    EXPECT_EQ(payload_mail_bundle_encode(holes, lens, 2, out.data(), out.size()), MAIL_E_ARG);
}

// Runs the full mail through wrap and unwrap and expects the same record back. The repeated
// sentence gives 20 * 69 = 1380 bytes of text that compresses well, which the check that the
// envelope is smaller than the mail depends on.
TEST(PayloadMail, SurvivesTheEnvelopeWithItsDictionary) {
    Bytes body;
    std::vector<Bytes> att;
    payload_mail_record m = full_mail(body, att);
    std::string words;
    for (int i = 0; i < 20; i++)
        words += "the weekly net meets on the repeater at nineteen hundred local time. ";
    // Replaces the body set by full_mail. words is complete by now; appending later could move its
    // storage and leave the pointer dangling.
    m.body = reinterpret_cast<const uint8_t *>(words.data());
    m.body_len = (uint32_t)words.size();
    Bytes b = encode(m);
    uint8_t *env = nullptr;
    size_t env_len = 0;
    ASSERT_EQ(ota_envelope_wrap_for_tx(PAYLOAD_KIND_MAIL, b.data(), b.size(), nullptr, &env, &env_len), 0);
    EXPECT_LT(env_len, b.size());
    ota_rx_payload rx{};
    ASSERT_EQ(ota_envelope_unwrap_rx(env, env_len, &rx), 0);
    // The envelope is the caller's to free. It goes before rx.body is read, so the unwrapped body
    // must not point into it.
    free(env);
    EXPECT_EQ(rx.kind, (uint32_t)PAYLOAD_KIND_MAIL);
    payload_mail_record d;
    ASSERT_EQ(payload_mail_decode(rx.body, rx.body_len, &d), 0);
    expect_same(m, d);
    // Comes last, after the decoded record has been compared, because the body it was decoded from
    // belongs to rx.
    ota_rx_payload_release(&rx);
}

}  // namespace
