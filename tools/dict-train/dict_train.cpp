// zevra-dict-train: trains the 8192-byte text dictionary (id 809175815) that every station
// shares for compressing chat lines, mails, net bulletins and net orders, writes it as a C++
// constant, and measures what it saves on a held-out set against zstd without a dictionary.
//
//   zevra-dict-train --train corpus/train.txt [--out ota_dict_text1.cpp] [--heldout corpus/heldout.txt]
//   zevra-dict-train --dict ota_dict_text1.bin --heldout corpus/heldout.txt     (measure only)
//
// Corpus files hold one sample per record, records separated by a line holding only %%.
// The dictionary is an on-air constant: once stations use it, it is never retrained.
#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/compress.h"

namespace {

constexpr size_t k_dict_size = 8192;
constexpr unsigned k_dict_id = 809175815;
constexpr int k_level = 22;

bool read_file(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

std::vector<std::string> read_samples(const std::string &path) {
    std::string all;
    std::vector<std::string> out;
    if (!read_file(path, &all)) return out;
    std::string cur;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? all.size() : nl + 1;
        if (line == "%%") {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            continue;
        }
        if (!cur.empty()) cur += '\n';
        cur += line;
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// zstd at level 22 without a dictionary, and with the dictionary when given; the envelope
// keeps the shortest of cleartext and frames.
size_t zsize(const std::string &s, const compression_dict *cd) {
    std::vector<unsigned char> buf(compression_bound(COMPRESSION_ZSTD, s.size()));
    int64_t n =
        compression_compress(COMPRESSION_ZSTD, k_level, cd, s.data(), s.size(), buf.data(), buf.size());
    return n > 0 ? size_t(n) : SIZE_MAX;
}

int measure(const std::vector<std::string> &held, const std::vector<unsigned char> &dict) {
    compression_dict *cd = compression_cdict_load(COMPRESSION_ZSTD, k_level, dict.data(), dict.size());
    compression_dict *dd = compression_ddict_load(COMPRESSION_ZSTD, dict.data(), dict.size());
    if (!cd || !dd) {
        std::fprintf(stderr, "dict-train: the dictionary does not load\n");
        compression_cdict_free(cd);
        compression_ddict_free(dd);
        return 1;
    }
    size_t clear = 0, frame_plain = 0, frame_dict = 0, air_plain = 0, air_dict = 0;
    size_t short_clear = 0, short_plain = 0, short_dict = 0, nshort = 0;
    for (const auto &s : held) {
        size_t p = zsize(s, nullptr), d = zsize(s, cd);
        // Round trip through the dictionary, as a receiver would.
        std::vector<unsigned char> z(compression_bound(COMPRESSION_ZSTD, s.size()));
        int64_t zn =
            compression_compress(COMPRESSION_ZSTD, k_level, cd, s.data(), s.size(), z.data(), z.size());
        std::vector<char> back(s.size() + 1);
        if (zn <= 0 ||
            compression_decompress(COMPRESSION_ZSTD, dd, z.data(), size_t(zn), back.data(), back.size()) !=
                int64_t(s.size()) ||
            std::memcmp(back.data(), s.data(), s.size()) != 0) {
            std::fprintf(stderr, "dict-train: round trip failed\n");
            return 1;
        }
        size_t ap = 1 + std::min(s.size(), p);       // header byte + body, no dictionary
        size_t ad = 1 + std::min({s.size(), p, d});  // header byte + body, dictionary tried
        clear += s.size();
        frame_plain += p;
        frame_dict += d;
        air_plain += ap;
        air_dict += ad;
        if (s.size() <= 160) {
            nshort++;
            short_clear += s.size();
            short_plain += ap;
            short_dict += ad;
        }
    }
    compression_cdict_free(cd);
    compression_ddict_free(dd);
    std::printf("held-out samples: %zu, cleartext %zu B\n", held.size(), clear);
    std::printf("zstd-%d frames: without dictionary %zu B, with dictionary %zu B\n", k_level, frame_plain,
                frame_dict);
    std::printf(
        "envelope air bytes: without dictionary %zu B (%.1f%% of cleartext), with dictionary %zu B "
        "(%.1f%%)\n",
        air_plain, 100.0 * air_plain / clear, air_dict, 100.0 * air_dict / clear);
    std::printf("saving of the dictionary on air bytes: %.1f%%\n",
                100.0 * (1.0 - double(air_dict) / air_plain));
    if (nshort)
        std::printf(
            "lines of at most 160 B (%zu): cleartext %zu B, air without %zu B, with %zu B (saving %.1f%%)\n",
            nshort, short_clear, short_plain, short_dict, 100.0 * (1.0 - double(short_dict) / short_plain));
    return 0;
}

bool write_cpp(const std::string &path, const std::vector<unsigned char> &dict) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(
        f,
        "// The shared text dictionary (id %u, %zu bytes): an on-air constant that every station\n"
        "// must hold byte for byte. Written by tools/dict-train from corpus/train.txt; do not edit.\n"
        "#include \"daemon/frames/ota_dicts.h\"\n\n"
        "const unsigned char ota_dict_text1[OTA_DICT_TEXT1_SIZE] = {\n",
        k_dict_id, dict.size());
    for (size_t i = 0; i < dict.size(); i++)
        std::fprintf(f, "%s0x%02X,%s", i % 16 == 0 ? "    " : "", dict[i], i % 16 == 15 ? "\n" : " ");
    std::fprintf(f, "};\n\nconst size_t ota_dict_text1_len = sizeof ota_dict_text1;\n");
    return std::fclose(f) == 0;
}

std::vector<unsigned char> train(const std::vector<std::string> &samples) {
    std::string all;
    std::vector<size_t> sizes;
    for (const auto &s : samples) {
        all += s;
        sizes.push_back(s.size());
    }
    std::vector<unsigned char> dict(k_dict_size);
    ZDICT_cover_params_t p;
    std::memset(&p, 0, sizeof p);
    p.d = 0;  // let the optimiser try 6 and 8
    p.steps = 24;
    p.nbThreads = 1;  // one thread: the same corpus always gives the same bytes
    p.splitPoint = 0.8;
    p.zParams.compressionLevel = k_level;
    p.zParams.dictID = k_dict_id;
    size_t n = ZDICT_optimizeTrainFromBuffer_cover(dict.data(), dict.size(), all.data(), sizes.data(),
                                                   unsigned(sizes.size()), &p);
    if (ZDICT_isError(n)) {
        std::fprintf(stderr, "dict-train: training failed: %s\n", ZDICT_getErrorName(n));
        return {};
    }
    dict.resize(n);
    std::fprintf(stderr, "dict-train: chose k=%u d=%u\n", p.k, p.d);
    return dict;
}

}  // namespace

int main(int argc, char **argv) {
    std::string train_path, out_path, held_path, dict_path;
    constexpr char usage[] =
        "usage: zevra-dict-train --train FILE [--out FILE.cpp] [--heldout FILE]\n"
        "       zevra-dict-train --dict FILE.bin --heldout FILE\n";
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "zevra-dict-train: trains the stations' shared text dictionary from a corpus, writes it as a\n"
            "C++ constant and measures what it saves on held-out messages (--dict measures one only).\n"
            "Corpus files hold one sample per record, records separated by a line holding only %%%%.\n"
            "The dictionary is an on-air constant: once stations use it, it is never retrained.\n\n%s",
            usage);
        return 0;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--train")
            train_path = argv[i + 1];
        else if (a == "--out")
            out_path = argv[i + 1];
        else if (a == "--heldout")
            held_path = argv[i + 1];
        else if (a == "--dict")
            dict_path = argv[i + 1];
        else {
            std::fprintf(stderr, "dict-train: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (train_path.empty() == dict_path.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::vector<unsigned char> dict;
    if (!train_path.empty()) {
        auto samples = read_samples(train_path);
        if (samples.empty()) {
            std::fprintf(stderr, "dict-train: no samples in %s\n", train_path.c_str());
            return 1;
        }
        dict = train(samples);
        if (dict.size() != k_dict_size || ZDICT_getDictID(dict.data(), dict.size()) != k_dict_id) {
            std::fprintf(
                stderr,
                "dict-train: the trained dictionary is %zu bytes with id %u; a bigger corpus is needed\n",
                dict.size(), dict.empty() ? 0u : ZDICT_getDictID(dict.data(), dict.size()));
            return 1;
        }
        std::fprintf(stderr, "dict-train: %zu samples, dictionary %zu bytes, header %zu bytes\n",
                     samples.size(), dict.size(), ZDICT_getDictHeaderSize(dict.data(), dict.size()));
        if (!out_path.empty() && !write_cpp(out_path, dict)) {
            std::fprintf(stderr, "dict-train: cannot write %s\n", out_path.c_str());
            return 1;
        }
    } else {
        std::string bytes;
        if (!read_file(dict_path, &bytes)) {
            std::fprintf(stderr, "dict-train: cannot read %s\n", dict_path.c_str());
            return 1;
        }
        dict.assign(bytes.begin(), bytes.end());
    }
    if (held_path.empty()) return 0;
    auto held = read_samples(held_path);
    if (held.empty()) {
        std::fprintf(stderr, "dict-train: no samples in %s\n", held_path.c_str());
        return 1;
    }
    return measure(held, dict);
}
