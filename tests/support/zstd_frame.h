// One zstd frame written with the header flags a test chooses (a content checksum, a recorded
// content size), for the tests of the package and map pack readers, which must refuse frames
// without them. A frame without a recorded size is streamed. Pure function, any thread.
#pragma once

#include <string>

std::string test_zstd_frame(const std::string &content, bool checksum = true, bool size = true, int level = 3);
