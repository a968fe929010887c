// Picture files an applet or the air hands over: the header's size is checked against the limits
// the caller gives before anything is decoded, and what decodes keeps to them and to the header.
// The first byte picks the limits: the applets' (8192 a side, 16 million pixels) or small ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/rl/rl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool small = data[0] & 1;
    const int side = small ? 64 : RL_IMAGE_SIDE;
    const long long pixels = small ? 2048 : RL_IMAGE_PIXELS;
    data++, size--;
    int w = 0, h = 0;
    const bool sized = rl_image_header_size(data, size, side, pixels, &w, &h);
    Image im = rl_image_decode(data, size, side, pixels);
    if (im.data) {
        if (!sized || im.width != w || im.height != h || im.width > side || (long long)im.width * im.height > pixels)
            abort();
        if (im.format != PIXELFORMAT_UNCOMPRESSED_R8G8B8A8) abort();
        // The last pixel is there to read.
        const volatile unsigned char last = static_cast<unsigned char *>(im.data)[size_t(w) * h * 4 - 1];
        (void)last;
    }
    UnloadImage(im);
    return 0;
}
