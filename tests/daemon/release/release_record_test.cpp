// The signed release record: signature text forms, tampering, the reading rules and the choice of
// the download for this computer, with keys made here and one made by an independent signer.
#include "daemon/release/release_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// 40 and 64 lower-case hex digits: a revision and a SHA-256 digest. The digest belongs to no real
// file; the parser tests need only its form.
const char kHash[] = "0123456789abcdef0123456789abcdef01234567";
const char kSha[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// A P-256 key pair as raw bytes: the 32-byte private number, and the uncompressed public point,
// which is a 0x04 byte followed by two 32-byte coordinates.
struct Keys {
    uint8_t priv[32];
    uint8_t pub[65];
};

// The pair is made on first use and then shared by all tests in the process, so sign and parse
// match by default. It is new in every run, so no test may expect a fixed signature text.
const Keys &keys() {
    static Keys k = [] {
        Keys out{};
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(release_key_generate(out.priv, out.pub));
        return out;
    }();
    return k;
}

// Signs exactly the bytes of the string. The 64 signature bytes become 128 hex digits, hence 129
// characters with the terminator.
std::string sign(const std::string &record) {
    uint8_t sig[64];
    EXPECT_TRUE(release_sig_sign(keys().priv, reinterpret_cast<const uint8_t *>(record.data()), record.size(), sig));
    char hex[129];
    release_hex_encode(sig, 64, hex);
    return hex;
}

// Extra members go in just before the closing brace, so the argument must be empty or begin with a
// comma.
std::string record_with(const std::string &members) {
    return "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":1800000000,\"latest_hash\":\"" +
           std::string(kHash) + "\",\"latest_version\":\"1.2.3\",\"notes_url\":\"https://zevra.org/notes\"" +
           members + "}";
}

// An empty kind or address leaves the member out altogether instead of writing it as empty text,
// which is how the rows below build incomplete entries. Nothing is escaped, so the arguments must
// not contain quotes or backslashes.
std::string download(const std::string &tag, const std::string &kind, const std::string &url,
                     const std::string &sha = kSha) {
    std::string o = "{\"platform_tag\":\"" + tag + "\"";
    if (!kind.empty()) o += ",\"package_kind\":\"" + kind + "\"";
    if (!url.empty()) o += ",\"file_url\":\"" + url + "\"";
    return o + ",\"sha256_hex\":\"" + sha + "\",\"size_bytes\":1000}";
}

struct Parsed {
    bool ok;
    std::string err;
    release_record r;
};

// Runs the verifier with defaults that suit most tests: Linux archive, stable channel and the
// shared key. Passing null for pub selects the shared key, so null can't be used here to test a
// missing one.
Parsed parse(const std::string &record, const std::string &sig, const char *tag = "linux-x64",
             int kind = RELEASE_KIND_ARCHIVE, const char *channel = "stable", const uint8_t *pub = nullptr) {
    Parsed p{};
    // Filled with "x" so that rows expecting an empty message prove the parser clears the buffer
    // on success.
    char err[80] = "x";
    p.ok = release_manifest_verify_parse(pub ? pub : keys().pub, record.data(), record.size(), sig.c_str(), channel,
                                         tag, kind, &p.r, err, sizeof err);
    p.err = err;
    return p;
}

// Exactly 128 hex digits of either case are accepted, followed by any mix of the spaces and line
// ends shown. Text of the wrong form is reported as malformed, while a well-formed signature over
// other bytes gets the separate "does not verify" message.
TEST(ReleaseRecord, SignatureTextForms) {
    const std::string rec = record_with("");
    const std::string sig = sign(rec);
    std::string upper = sig;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    // The "not hex" and "leading space" rows replace characters instead of adding them, so the
    // text keeps its 128 characters and can't be refused for its length alone.
    struct Row {
        const char *name;
        std::string sig;
        const char *err;
    } rows[] = {
        {"bare", sig, ""},
        {"crlf", sig + "\r\n", ""},
        {"trailing spaces and lf", sig + " \n \n", ""},
        {"upper case", upper, ""},
        {"127 digits", sig.substr(0, 127), "signature file malformed"},
        {"129 digits", sig + "0", "signature file malformed"},
        {"empty", "\r\n", "signature file malformed"},
        {"not hex", "zz" + sig.substr(2), "signature file malformed"},
        {"leading space", " " + sig.substr(1), "signature file malformed"},
        {"another record's", sign(rec + " "), "signature does not verify"},
    };
    for (const Row &row : rows) {
        Parsed p = parse(rec, row.sig);
        EXPECT_EQ(p.ok, row.err[0] == '\0') << row.name;
        EXPECT_EQ(p.err, row.err) << row.name;
    }
}

// Here the signature is always good, so any refusal comes from the content. Unlike signature text,
// the release hash must be lower case. Text that isn't JSON is reported as an unknown format, not
// as malformed.
TEST(ReleaseRecord, ReadingRules) {
    struct Row {
        const char *name;
        std::string record;
        // Null means the caller asks for no particular channel, and the channel in the record is
        // then not compared.
        const char *channel;
        const char *err;
    } rows[] = {
        {"good", record_with(""), "stable", ""},
        {"no channel asked", record_with(""), nullptr, ""},
        {"format 1", "{\"manifest_format\":1" + record_with("").substr(19), "stable", "unknown manifest format"},
        {"format 3", "{\"manifest_format\":3" + record_with("").substr(19), "stable", "unknown manifest format"},
        {"format as text", "{\"manifest_format\":\"2\"" + record_with("").substr(19), "stable",
         "unknown manifest format"},
        {"another channel", record_with(""), "beta", "manifest is for another channel"},
        {"upper-case hash",
         "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":5,\"latest_hash\":"
         "\"0123456789ABCDEF0123456789abcdef01234567\"}",
         "stable", "manifest malformed"},
        {"39-character hash",
         "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":5,\"latest_hash\":"
         "\"0123456789abcdef0123456789abcdef0123456\"}",
         "stable", "manifest malformed"},
        {"issued 0",
         "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":0,\"latest_hash\":\"" + std::string(kHash) +
             "\"}",
         "stable", "manifest malformed"},
        {"not JSON", "manifest", "stable", "unknown manifest format"},
    };
    for (const Row &row : rows) {
        // Each record is signed as it stands, faults included; with a signature over something
        // else, the row would stop at "signature does not verify" and never reach the reading
        // rules.
        Parsed p = parse(row.record, sign(row.record), "linux-x64", RELEASE_KIND_ARCHIVE, row.channel);
        EXPECT_EQ(p.err, row.err) << row.name;
        // Both rows that parse use record_with(""), so one set of expected values fits them.
        if (p.ok) {
            EXPECT_STREQ(p.r.latest_hash, kHash);
            EXPECT_EQ(p.r.issued_utc, 1800000000);
            EXPECT_STREQ(p.r.latest_version, "1.2.3");
            EXPECT_STREQ(p.r.notes_url, "https://zevra.org/notes");
        }
    }
}

// The signature covers the bytes, not their meaning. One added space, or the first two members
// swapped, leaves equal JSON but breaks the signature, so a record must be stored and passed on
// byte for byte.
TEST(ReleaseRecord, ResignedAfterReserialisingDoesNotVerify) {
    const std::string rec = record_with("");
    std::string spaced = rec;
    spaced.insert(1, " ");
    EXPECT_EQ(parse(spaced, sign(rec)).err, "signature does not verify");
    // The same members in another order.
    const std::string reordered =
        "{\"channel_name\":\"stable\",\"manifest_format\":2" + rec.substr(rec.find(",\"issued_utc\""));
    EXPECT_EQ(parse(reordered, sign(rec)).err, "signature does not verify");
}

// Entries are tried in order, and the first complete one for this platform and kind wins. An entry
// without a kind counts as an AppImage on Linux and as an archive on Windows; an unknown kind such
// as "deb" matches nothing.
TEST(ReleaseRecord, DownloadChoice) {
    struct Row {
        const char *name;
        std::string downloads;
        const char *tag;
        int kind;
        // Kept apart from the address on purpose: in the "short digest" row nothing is found, yet
        // file_url is filled in. Callers must go by download_found and not by a non-empty address.
        bool found;
        const char *url;
    } rows[] = {
        {"first lacks its address",
         download("linux-x64", "archive", "") + "," + download("linux-x64", "archive", "https://h/b.tar"),
         "linux-x64", RELEASE_KIND_ARCHIVE, true, "https://h/b.tar"},
        {"first complete wins",
         download("linux-x64", "archive", "https://h/a.tar") + "," + download("linux-x64", "archive", "https://h/b.tar"),
         "linux-x64", RELEASE_KIND_ARCHIVE, true, "https://h/a.tar"},
        {"no kind is appimage on linux", download("linux-x64", "", "https://h/z.AppImage"), "linux-x64",
         RELEASE_KIND_APPIMAGE, true, "https://h/z.AppImage"},
        {"no kind is not an archive on linux", download("linux-x64", "", "https://h/z.AppImage"), "linux-x64",
         RELEASE_KIND_ARCHIVE, false, ""},
        {"no kind is an archive elsewhere", download("windows-x64", "", "https://h/z.zip"), "windows-x64",
         RELEASE_KIND_ARCHIVE, true, "https://h/z.zip"},
        {"apk never for an archive", download("windows-x64", "apk", "https://h/z.apk"), "windows-x64",
         RELEASE_KIND_ARCHIVE, false, ""},
        {"other platform", download("linux-arm64", "archive", "https://h/a.tar"), "linux-x64",
         RELEASE_KIND_ARCHIVE, false, ""},
        {"unknown kind", download("linux-x64", "deb", "https://h/a.deb"), "linux-x64", RELEASE_KIND_ARCHIVE, false,
         ""},
        {"short digest", download("linux-x64", "archive", "https://h/a.tar", "abc"), "linux-x64",
         RELEASE_KIND_ARCHIVE, false, "https://h/a.tar"},
    };
    for (const Row &row : rows) {
        const std::string rec = record_with(",\"downloads\":[" + row.downloads + "]");
        Parsed p = parse(rec, sign(rec), row.tag, row.kind);
        // Asserted for every row, including those without a usable download: a missing download is
        // no parse error, so the release hash and version can still be read.
        ASSERT_TRUE(p.ok) << row.name << ": " << p.err;
        EXPECT_EQ(p.r.download_found, row.found) << row.name;
        EXPECT_STREQ(p.r.download.file_url, row.url) << row.name;
        // The size and digest are compared only when a download was found; in other rows their
        // content is left open.
        if (row.found) {
            EXPECT_EQ(p.r.download.size_bytes, 1000) << row.name;
            EXPECT_STREQ(p.r.download.sha256_hex, kSha) << row.name;
        }
    }
}

// A record signed outside this code (Python's cryptography package) verifies.
TEST(ReleaseRecord, IndependentSignerVerifies) {
    const std::string rec = record_with("");
    // The Python library returns an ECDSA signature in DER form, whose length varies. The script
    // takes out r and s and writes each as 32 big-endian bytes, which gives the fixed 64-byte form
    // used here. It prints the public key on the first line and the signature on the second.
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
        "from cryptography.hazmat.primitives import hashes, serialization\n"
        "k = ec.generate_private_key(ec.SECP256R1())\n"
        "msg = sys.stdin.buffer.read()\n"
        "r, s = utils.decode_dss_signature(k.sign(msg, ec.ECDSA(hashes.SHA256())))\n"
        "pub = k.public_key().public_bytes(serialization.Encoding.X962, "
        "serialization.PublicFormat.UncompressedPoint)\n"
        "print(pub.hex())\n"
        "print((r.to_bytes(32, 'big') + s.to_bytes(32, 'big')).hex())\n";
    const std::string dir = testing::TempDir();
    const std::string rec_path = dir + "/independent-record.json", py_path = dir + "/independent-sign.py";
    // Binary mode, matched by sys.stdin.buffer in the script, keeps the signed bytes identical to
    // rec. Closing the file before popen flushes it; otherwise the script could read an empty
    // record.
    FILE *f = fopen(rec_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(rec.data(), 1, rec.size(), f);
    fclose(f);
    f = fopen(py_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    // Needs python3 with the cryptography package. If either is missing, no line is printed, fgets
    // returns null and the test fails instead of being skipped.
    FILE *p = popen(("python3 " + py_path + " < " + rec_path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The lines are 130 and 128 hex digits. fgets keeps the newline, which both the hex decoder
    // and the signature reader accept at the end.
    char pub_hex[200] = "", sig_hex[200] = "";
    ASSERT_NE(fgets(pub_hex, sizeof pub_hex, p), nullptr);
    ASSERT_NE(fgets(sig_hex, sizeof sig_hex, p), nullptr);
    pclose(p);
    uint8_t pub[65];
    ASSERT_TRUE(release_hex_decode(pub_hex, pub, 65)) << pub_hex;
    Parsed ok = parse(rec, sig_hex, "linux-x64", RELEASE_KIND_ARCHIVE, "stable", pub);
    EXPECT_TRUE(ok.ok) << ok.err;
    // Our own key does not verify that signature.
    EXPECT_EQ(parse(rec, sig_hex).err, "signature does not verify");
}

TEST(ReleaseRecord, KeyAndInputChecks) {
    const std::string rec = record_with("");
    uint8_t sig[64];
    // The string from sign is a temporary, but it lives until the decode call has returned.
    ASSERT_TRUE(release_hex_decode(sign(rec).c_str(), sig, 64));
    const uint8_t *msg = reinterpret_cast<const uint8_t *>(rec.data());
    // The unchanged key and signature must pass first; only then do the refusals below point to
    // the altered key.
    EXPECT_TRUE(release_sig_verify(keys().pub, msg, rec.size(), sig));
    uint8_t compressed[65];
    memcpy(compressed, keys().pub, 65);
    // 0x02 marks a compressed point. The other bytes are unchanged, so this checks that only the
    // uncompressed form is taken.
    compressed[0] = 0x02;
    EXPECT_FALSE(release_sig_verify(compressed, msg, rec.size(), sig));
    uint8_t off_curve[65];
    memcpy(off_curve, keys().pub, 65);
    // Flips the lowest bit of the y coordinate. Length and first byte stay right, so the refusal
    // has to come from the point no longer matching the curve or the signer.
    off_curve[64] ^= 1;
    EXPECT_FALSE(release_sig_verify(off_curve, msg, rec.size(), sig));
    EXPECT_FALSE(release_sig_verify(nullptr, msg, rec.size(), sig));
    release_record r;
    char err[40];
    // A null record is refused with its own message before anything is read from it.
    EXPECT_FALSE(release_manifest_verify_parse(keys().pub, nullptr, 0, "00", nullptr, nullptr, 0, &r, err, sizeof err));
    EXPECT_STREQ(err, "missing input");
}

// release_hash_valid insists on lower case, while release_hex_decode takes both cases and a
// trailing line end but no gap between digits. The last argument counts bytes: 2 bytes need 4
// digits.
TEST(ReleaseRecord, HashHexAndKinds) {
    EXPECT_TRUE(release_hash_valid(kHash));
    EXPECT_FALSE(release_hash_valid("0123456789ABCDEF0123456789abcdef01234567"));
    EXPECT_FALSE(release_hash_valid(""));
    uint8_t b[2];
    EXPECT_TRUE(release_hex_decode("aB0f\r\n", b, 2));
    EXPECT_EQ(b[0], 0xab);
    EXPECT_EQ(b[1], 0x0f);
    EXPECT_FALSE(release_hex_decode("ab 0f", b, 2));
    EXPECT_STREQ(release_package_kind_name(RELEASE_KIND_APPIMAGE), "appimage");
    EXPECT_STREQ(release_package_kind_name(RELEASE_KIND_APK), "apk");
    // An unknown number is named "archive".
    EXPECT_STREQ(release_package_kind_name(7), "archive");
}

// The enable flag overrides everything. Given a mount folder, the daemon's own path must lie
// inside it; without one, the ".mount_" marker in the path is enough. With no own path, a named
// package decides.
TEST(ReleaseRecord, RunningPackageKindRules) {
    struct Row {
        const char *name;
        bool enable;
        // In the "prefix only" row, /tmp/.mount_Zx also contains the marker but is still refused:
        // the comparison ends at a path separator, and the marker doesn't count once a folder is
        // given. Trailing slashes on the folder are ignored.
        const char *appimage, *appdir, *self;
        bool expect;
    } rows[] = {
        {"disabled", false, "/a/Z.AppImage", "/tmp/.mount_Z", "/tmp/.mount_Z/usr/bin/zevrad", false},
        {"inside the mount folder", true, "/a/Z.AppImage", "/tmp/.mount_Z//", "/tmp/.mount_Z/usr/bin/zevrad", true},
        {"folder name is a prefix only", true, "/a/Z.AppImage", "/tmp/.mount_Z", "/tmp/.mount_Zx/zevrad", false},
        {"mount marker without a folder", true, "", "", "/tmp/.mount_abc/usr/bin/zevrad", true},
        {"ordinary install", true, "", "", "/usr/bin/zevrad", false},
        {"no own path, package named", true, "/a/Z.AppImage", "", "", true},
        {"no own path, nothing named", true, "", "", "", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(release_package_kind_decide(row.enable, row.appimage, row.appdir, row.self), row.expect) << row.name;
}

// A record predates the build only if the first flag is set, the hashes differ and its time is
// strictly earlier: 99 against 100 does, 100 against 100 does not. An empty last hash counts as
// different.
TEST(ReleaseRecord, PredatesBuild) {
    const char other[] = "fedcba9876543210fedcba9876543210fedcba98";
    EXPECT_FALSE(release_record_predates_build(false, 99, other, kHash, 100));
    EXPECT_FALSE(release_record_predates_build(true, 99, kHash, kHash, 100));
    EXPECT_TRUE(release_record_predates_build(true, 99, other, kHash, 100));
    EXPECT_FALSE(release_record_predates_build(true, 100, other, kHash, 100));
    EXPECT_TRUE(release_record_predates_build(true, -5, kHash, "", 1));
}

}  // namespace
