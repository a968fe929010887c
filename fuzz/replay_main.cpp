// The fuzz targets as ordinary tests: one program holds every target of the tree (each built with
// its entry renamed, see cmake/Zevra.cmake) and feeds one of them its seed inputs, a few seeded
// mutations of each and a set of seeded random inputs. A crash or a failed assertion fails the
// test; real fuzzing stays with libFuzzer (`make fuzz`).
//   zevra-fuzz-replay TARGET [FILE or FOLDER ...]     (folders that do not exist are skipped)
//   zevra-fuzz-replay --list
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/replay_targets.h"

namespace {

namespace fs = std::filesystem;

const FuzzReplayTarget *find_target(const char *name) {
    for (size_t i = 0; i < fuzz_replay_target_count; ++i)
        if (std::strcmp(fuzz_replay_targets[i].name, name) == 0) return &fuzz_replay_targets[i];
    return nullptr;
}

// Every regular file under path (or path itself), in name order so a run is repeatable.
void collect(const fs::path &path, std::vector<fs::path> &out) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        out.push_back(path);
        return;
    }
    if (!fs::is_directory(path, ec)) return;
    std::vector<fs::path> found;
    for (const auto &e : fs::recursive_directory_iterator(path, ec))
        if (e.is_regular_file(ec)) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

bool read_file(const fs::path &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The target sees each input in a buffer of exactly its size, as under libFuzzer, so a read past
// the end shows under the address sanitizer; an empty input, too, comes at a real address.
void feed(const FuzzReplayTarget &t, const std::vector<uint8_t> &bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    t.one(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (size_t i = 0; i < fuzz_replay_target_count; ++i) std::printf("%s\n", fuzz_replay_targets[i].name);
        return 0;
    }
    constexpr char usage[] = "usage: zevra-fuzz-replay TARGET [FILE or FOLDER ...] | --list\n";
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "zevra-fuzz-replay: runs one fuzz target as a test: its seed inputs (the files named, and every\n"
            "file under the folders named), seeded mutations of each and seeded random inputs. A crash or a\n"
            "failed check fails it; `make fuzz` fuzzes the same targets with libFuzzer.\n\n%s"
            "  --list   the targets' names\n",
            usage);
        return 0;
    }
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const FuzzReplayTarget *t = find_target(argv[1]);
    if (!t) {
        std::fprintf(stderr, "zevra-fuzz-replay: no target named %s (--list shows them)\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) collect(argv[i], files);

    std::mt19937 rng(20261217);
    size_t inputs = 0;
    feed(*t, {});
    ++inputs;
    std::vector<uint8_t> bytes;
    for (const fs::path &f : files) {
        if (!read_file(f, bytes)) {
            std::fprintf(stderr, "zevra-fuzz-replay: cannot read %s\n", f.c_str());
            return 1;
        }
        feed(*t, bytes);
        ++inputs;
        if (bytes.empty()) continue;
        // Cut short, and with single bytes changed: the edges a decoder most often gets wrong.
        feed(*t, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
        ++inputs;
        for (int k = 0; k < 16; ++k) {
            std::vector<uint8_t> m(bytes);
            m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
            if (k % 4 == 3) m[rng() % m.size()] = uint8_t(rng());
            feed(*t, m);
            ++inputs;
        }
    }
    // Seeded random inputs of every size class up to a few kilobytes.
    for (int k = 0; k < 256; ++k) {
        std::vector<uint8_t> r(size_t(rng() % (k < 192 ? 64 : 4096)));
        for (uint8_t &b : r) b = uint8_t(rng());
        feed(*t, r);
        ++inputs;
    }
    std::printf("zevra-fuzz-replay: %s: %zu inputs from %zu files, no crash\n", t->name, inputs, files.size());
    return 0;
}
