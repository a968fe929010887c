// One zstd frame written with the header flags a test chooses (a content checksum, a recorded
// content size), for the tests of the package and map pack readers, which must refuse frames
// without them. A frame without a recorded size is streamed. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string test_zstd_frame(const std::string &content, bool checksum = true, bool size = true, int level = 3);

// One frame (content size and checksum recorded) of runs of bytes, each piece repeated its
// count of times: streamed, so a content of hundreds of megabytes is never held whole.
struct test_zstd_run {
    std::string piece;
    uint64_t count = 1;
};
std::string test_zstd_frame_runs(const std::vector<test_zstd_run> &runs, int level = 3);
