// The raw DEFLATE decoder: hand-made streams for each way a stream can end (done, no room, cut
// short, reserved block type, bad stored length, distance too far, incomplete codes), a
// differential run against the system python's zlib over random, text and repetitive inputs of
// many sizes, levels and strategies, and a zip of deflated forms unpacked by the zip reader with
// this decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/forms/puff.h"
#include "client/models/zip_extract.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::run;

// Bits least significant first; Huffman codes most significant bit first.
struct bit_writer {
    std::vector<uint8_t> out;
    int used = 8;
    void bits(uint32_t v, int n) {
        for (int i = 0; i < n; i++) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= uint8_t(((v >> i) & 1u) << used++);
        }
    }
    void code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; i--) bits((c >> i) & 1u, 1);
    }
};

// A final dynamic block: literal/length code lengths (257 + extra) and distance code lengths,
// sent with a code-length code of the four symbols 0, 1, 2 and 18 (two bits each), then the
// literal/length symbols of data (codes built canonically from the lengths).
std::vector<uint8_t> dynamic_block(const std::vector<int> &lit, const std::vector<int> &dist,
                                   const std::vector<int> &data) {
    bit_writer w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(uint32_t(lit.size() - 257), 5);
    w.bits(uint32_t(dist.size() - 1), 5);
    w.bits(18 - 4, 4);  // lengths of the code-length code up to symbol 1 in the sending order
    static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 18; i++) {
        const int s = ORDER[i];
        w.bits(s == 0 || s == 1 || s == 2 || s == 18 ? 2 : 0, 3);
    }
    const auto clcode = [](int sym) { return sym == 18 ? 3 : sym; };  // 0->00 1->01 2->10 18->11
    std::vector<int> all = lit;
    all.insert(all.end(), dist.begin(), dist.end());
    for (size_t i = 0; i < all.size();) {
        if (all[i] == 0) {
            size_t run_len = 0;
            while (i + run_len < all.size() && all[i + run_len] == 0 && run_len < 138) run_len++;
            if (run_len >= 11) {
                w.code(uint32_t(clcode(18)), 2);
                w.bits(uint32_t(run_len - 11), 7);
                i += run_len;
                continue;
            }
        }
        w.code(uint32_t(clcode(all[i])), 2);
        i++;
    }
    // Canonical codes of the literal/length lengths.
    int count[16] = {}, next[16] = {};
    for (int l : lit) count[l]++;
    count[0] = 0;
    for (int len = 1, code = 0; len < 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<int> codes(lit.size());
    for (size_t s = 0; s < lit.size(); s++)
        if (lit[s]) codes[s] = next[lit[s]]++;
    for (int sym : data) w.code(uint32_t(codes[size_t(sym)]), lit[size_t(sym)]);
    return w.out;
}

struct puff_case {
    const char *what;
    std::vector<uint8_t> stream;
    unsigned long room;
    int result;
    long bounded;  // inflate_bounded with the same room
    std::string out;
};

std::vector<uint8_t> fixed_distance_first() {
    bit_writer w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(1, 7);  // symbol 257: length 3
    w.code(0, 5);  // distance 1, with nothing written yet
    return w.out;
}

std::vector<uint8_t> too_many_codes() {
    bit_writer w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(30, 5);  // 287 literal/length codes
    w.bits(0, 5);
    w.bits(0, 4);
    return w.out;
}

std::vector<int> lit_a_end() {
    std::vector<int> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    return lit;
}

TEST(Puff, EndingsOfAStream) {
    const std::vector<puff_case> cases = {
        {"empty stored final block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 16, PUFF_OK, 0, ""},
        {"bytes after the final block", {0x01, 0x00, 0x00, 0xFF, 0xFF, 0xAA, 0xBB}, 16, PUFF_OK, 0, ""},
        {"stored hello", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'}, 5, PUFF_OK, 5, "hello"},
        {"stored hello one byte over",
         {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'},
         4,
         PUFF_NO_ROOM,
         -1,
         ""},
        {"fixed 'a' without room", {0x4B, 0x04, 0x00}, 0, PUFF_NO_ROOM, -1, ""},
        {"fixed 'a'", {0x4B, 0x04, 0x00}, 1, PUFF_OK, 1, "a"},
        {"cut inside a stored block", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e'}, 16, PUFF_SHORT, -1, ""},
        {"not final and nothing after", {0x00, 0x00, 0x00, 0xFF, 0xFF}, 16, PUFF_SHORT, -1, ""},
        {"reserved block type", {0x07}, 16, PUFF_BAD_TYPE, -1, ""},
        {"stored length against its complement", {0x01, 0x05, 0x00, 0x00, 0x00}, 16, PUFF_BAD_STORED, -1, ""},
        {"distance before the first byte", fixed_distance_first(), 16, PUFF_TOO_FAR, -1, ""},
        {"287 literal/length codes", too_many_codes(), 16, PUFF_TOO_MANY, -1, ""},
        {"one distance code of length 1", dynamic_block(lit_a_end(), {1}, {'a', 'a', 256}), 16, PUFF_OK, 2,
         "aa"},
        {"distance codes of lengths 1 and 2 only", dynamic_block(lit_a_end(), {1, 2}, {'a', 256}), 16,
         PUFF_BAD_DIST, -1, ""},
    };
    for (const puff_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(c.room + 1, 0xEE);
        unsigned long dlen = c.room, slen = c.stream.size();
        EXPECT_EQ(puff(out.data(), &dlen, c.stream.data(), &slen), c.result);
        if (c.result == PUFF_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), dlen), c.out);
        } else if (c.result > 0) {
            EXPECT_EQ(dlen, c.room);  // left as given
            EXPECT_EQ(slen, c.stream.size());
        }
        EXPECT_EQ(out[c.room], 0xEE) << "written past the room";
        EXPECT_EQ(inflate_bounded(c.stream.data(), c.stream.size(), out.data(), c.room), c.bounded);
    }
    uint8_t one = 0;
    EXPECT_EQ(inflate_bounded(nullptr, 5, &one, 1), -1);
    const uint8_t empty[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(inflate_bounded(empty, sizeof empty, nullptr, 1), -1);
}

// Python's zlib writes raw deflate (wbits -15) of many inputs; each must inflate byte for byte,
// and counting without a destination must give the same size.
TEST(Puff, AgreesWithZlibByteForByte) {
    TestTempDir dir("puff");
    const std::string script = R"PY(
import random, sys, zlib, os
out = sys.argv[1]
rnd = random.Random(1951)
words = ("form message station net traffic callsign priority routine incident "
         "report shelter status the of and to a in is that for on with as").split()
def text(n):
    s = " ".join(rnd.choices(words, k=n // 3 + 1))
    return s[:n].encode()
def kinds(n):
    yield "random", rnd.randbytes(n)
    yield "text", text(n)
    yield "runs", bytes((i // 37) % 5 for i in range(n))
sizes = [0, 1, 2, 3, 7, 64, 255, 256, 1000, 4096, 32767, 32768, 40000, 70001, 262144]
plans = [(0, zlib.Z_DEFAULT_STRATEGY), (1, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_DEFAULT_STRATEGY),
         (9, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY), (6, zlib.Z_RLE)]
k = 0
for n in sizes:
    for name, data in kinds(n):
        for level, strategy in plans:
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            packed = c.compress(data) + c.flush()
            open(os.path.join(out, "%04d.raw" % k), "wb").write(data)
            open(os.path.join(out, "%04d.def" % k), "wb").write(packed)
            k += 1
print(k)
)PY";
    ASSERT_TRUE(test_write_file(dir.path + "/make.py", script));
    const auto made = run("/usr/bin/python3", {dir.path + "/make.py", dir.path}, dir.path);
    ASSERT_EQ(made.code, 0) << made.output;
    const int count = std::stoi(made.output);
    ASSERT_GT(count, 300);
    int agreed = 0;
    for (int k = 0; k < count; k++) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d", k);
        const std::string raw = test_read_file(dir.path + name + ".raw");
        const std::string def = test_read_file(dir.path + name + ".def");
        std::vector<uint8_t> out(raw.size() + 1, 0);
        const long n = inflate_bounded(reinterpret_cast<const uint8_t *>(def.data()), def.size(), out.data(),
                                       raw.size());
        unsigned long count_only = 0, used = def.size();
        const int counted = puff(nullptr, &count_only, reinterpret_cast<const uint8_t *>(def.data()), &used);
        if (n == long(raw.size()) && std::memcmp(out.data(), raw.data(), raw.size()) == 0 &&
            counted == PUFF_OK && count_only == raw.size() && used == def.size())
            agreed++;
        else
            ADD_FAILURE() << "case " << k << ": " << n << " bytes for " << raw.size();
        if (!raw.empty()) {  // one byte less room never fits
            EXPECT_EQ(inflate_bounded(reinterpret_cast<const uint8_t *>(def.data()), def.size(), out.data(),
                                      raw.size() - 1),
                      -1)
                << "case " << k;
        }
    }
    EXPECT_EQ(agreed, count);
}

// The forms collection arrives as a zip of deflated entries; the zip reader takes this decoder.
TEST(Puff, UnpacksADeflatedFormsZip) {
    TestTempDir dir("puff-zip");
    const std::string script = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Standard_Forms/Standard_Forms_Version.dat", "1.2.3\r\n")
    z.writestr("Standard_Forms/ICS/ICS213.txt", "Form: ICS213.html\r\nSubject: <var subj>\r\nMsg: <var msg>\r\n" * 40)
    z.writestr("Standard_Forms/ICS/ICS213.html", "<html><body>" + "<p>General message</p>" * 500 + "</body></html>")
)PY";
    ASSERT_TRUE(test_write_file(dir.path + "/zip.py", script));
    const auto made = run("/usr/bin/python3", {dir.path + "/zip.py", dir.path + "/forms.zip"}, dir.path);
    ASSERT_EQ(made.code, 0) << made.output;
    const std::string zip = test_read_file(dir.path + "/forms.zip");
    char err[256] = {};
    const int files = zip_extract_all(reinterpret_cast<const uint8_t *>(zip.data()), zip.size(),
                                      (dir.path + "/out").c_str(), "Standard_Forms_Version.dat",
                                      inflate_bounded, err, sizeof err);
    ASSERT_EQ(files, 3) << err;
    EXPECT_EQ(test_read_file(dir.path + "/out/Standard_Forms_Version.dat"), "1.2.3\r\n");
    std::string page = "<html><body>";
    for (int i = 0; i < 500; i++) page += "<p>General message</p>";
    EXPECT_EQ(test_read_file(dir.path + "/out/ICS/ICS213.html"), page + "</body></html>");
}

}  // namespace
