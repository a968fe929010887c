// Attachment previews decode bytes from the air: a picture's header is read before anything is
// decoded and the result must keep to the preview limits, and an overlay batch must decode within
// its input whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/windows/mail_image.h"
#include "common/payloads/payload_overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int w = 0, h = 0;
    const bool sized = mail_image_size(data, size, &w, &h);
    Image im = mail_image_decode(data, size);
    if (im.data) {
        if (!sized || im.width < 1 || im.height < 1 || im.width > MAIL_IMAGE_PREVIEW_W || im.height > h) abort();
        std::free(im.data);
    }
    static overlay_object objs[OVERLAY_MAX_OBJECTS];
    const int n = overlay_decode(data, size, objs, OVERLAY_MAX_OBJECTS);
    if (n > OVERLAY_MAX_OBJECTS) abort();
    for (int i = 0; i < n; i++)
        if (objs[i].npts < 0 || objs[i].npts > OVERLAY_MAX_PTS) abort();
    return 0;
}
