// zevra-release-sign: release keys and record signatures.
//   keygen PRIVATE_FILE PUBLIC_FILE   a P-256 key pair as hex (64 and 130 digits); the private
//                                     file is made readable by its owner only
//   sign PRIVATE_FILE RECORD [SIG]    signs RECORD's exact bytes into SIG (default RECORD.sig)
//   verify PUBLIC_FILE RECORD SIG     checks a signature; exit 0 when it verifies
// The public key's hex is what a release build carries (ZEVRA_RELEASE_PUBKEY).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/release/release_record.h"

namespace {

bool read_file(const char *path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// Writes text as the whole content of path and sets its mode. Opening with "wb" empties a file
// that is already there, so running keygen again on the same names replaces the earlier keys.
bool write_file(const std::string &path, const std::string &text, mode_t mode) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // fopen creates a file with a mode cut by the umask and leaves an existing file's mode as it
    // was; setting it on the open descriptor, before any byte is written, covers both cases.
    fchmod(fileno(f), mode);
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a short write. It also flushes the buffer, so
    // a full disk may show up only here.
    return fclose(f) == 0 && ok;
}

// N comes from the caller's array, so the key's size is fixed by its declaration: uint8_t[32] asks
// for 64 digits, uint8_t[65] for 130.
template <size_t N>
bool read_hex_file(const char *path, uint8_t (&out)[N]) {
    std::string text;
    return read_file(path, &text) && release_hex_decode(text.c_str(), out, N);
}

template <size_t N>
std::string hex(const uint8_t (&bytes)[N]) {
    // Two digits a byte and the terminating zero that the std::string constructor below relies on:
    // 65 characters for a 32-byte key.
    char out[2 * N + 1];
    release_hex_encode(bytes, N, out);
    return std::string(out) + "\n";
}

constexpr char kUsage[] =
    "usage: zevra-release-sign keygen PRIVATE_FILE PUBLIC_FILE\n"
    "       zevra-release-sign sign PRIVATE_FILE RECORD [SIGNATURE_FILE]\n"
    "       zevra-release-sign verify PUBLIC_FILE RECORD SIGNATURE_FILE\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

int help() {
    printf(
        "zevra-release-sign: makes the release key pair and signs and checks release records.\n\n%s\n"
        "keygen writes a P-256 key pair as hex, the private file readable by its owner only; sign\n"
        "signs the record's exact bytes (into RECORD.sig by default); verify exits 0 when the\n"
        "signature holds. A release build carries the public key's hex.\n",
        kUsage);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return help();
    // The shortest valid commands, keygen and sign without SIG, make argc 4. A verify with one
    // file too few passes here and ends at the last usage().
    if (argc < 4) return usage();
    const std::string cmd = argv[1];
    if (cmd == "keygen" && argc == 4) {
        uint8_t priv[32], pub[65];
        if (!release_key_generate(priv, pub)) {
            fprintf(stderr, "zevra-release-sign: the key pair could not be made\n");
            return 1;
        }
        // The private file goes first; if it cannot be written, the public file is left untouched.
        if (!write_file(argv[2], hex(priv), 0600) || !write_file(argv[3], hex(pub), 0644)) {
            fprintf(stderr, "zevra-release-sign: cannot write the key files: %s\n", strerror(errno));
            return 1;
        }
        return 0;
    }
    if (cmd == "sign" && (argc == 4 || argc == 5)) {
        uint8_t priv[32], sig[64];
        std::string record;
        if (!read_hex_file(argv[2], priv)) {
            fprintf(stderr, "zevra-release-sign: %s does not hold a private key (64 hex digits)\n", argv[2]);
            return 1;
        }
        if (!read_file(argv[3], &record)) {
            fprintf(stderr, "zevra-release-sign: cannot read %s\n", argv[3]);
            return 1;
        }
        if (!release_sig_sign(priv, reinterpret_cast<const uint8_t *>(record.data()), record.size(), sig)) {
            fprintf(stderr, "zevra-release-sign: signing failed\n");
            return 1;
        }
        std::string out = argc == 5 ? argv[4] : std::string(argv[3]) + ".sig";
        if (!write_file(out, hex(sig), 0644)) {
            fprintf(stderr, "zevra-release-sign: cannot write %s: %s\n", out.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    if (cmd == "verify" && argc == 5) {
        uint8_t pub[65], sig[64];
        std::string record, sig_text;
        // The checks stop at the first failure, and the four share one message.
        if (!read_hex_file(argv[2], pub) || !read_file(argv[3], &record) || !read_file(argv[4], &sig_text) ||
            !release_hex_decode(sig_text.c_str(), sig, 64)) {
            fprintf(stderr, "zevra-release-sign: cannot read the key, record or signature\n");
            return 1;
        }
        bool ok = release_sig_verify(pub, reinterpret_cast<const uint8_t *>(record.data()), record.size(), sig);
        printf("%s\n", ok ? "signature verifies" : "signature does not verify");
        // Exit status 1 also stands for unreadable input; a signature that was checked and failed
        // differs by its line on standard output.
        return ok ? 0 : 1;
    }
    return usage();
}
