// Picture attachments from the air made small enough to preview: the header's size is read before
// anything is decoded, and a picture above 8192 x 8192 or 64 megapixels, or one that does not
// decode, gives no preview. A decoded picture wider than 880 is scaled to 880 wide. Pure
// functions; the caller owns the pixels returned (free with UnloadImage). Any thread.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

enum { MAIL_IMAGE_SIDE_MAX = 8192, MAIL_IMAGE_PREVIEW_W = 880 };

// The picture's size from its header alone; false for bytes that are no PNG or JPEG stb reads,
// or a size above the limits.
bool mail_image_size(const void *bytes, size_t len, int *w, int *h);
// Decoded as RGBA and scaled down to the preview width; an empty Image (data null) on failure.
Image mail_image_decode(const void *bytes, size_t len);
