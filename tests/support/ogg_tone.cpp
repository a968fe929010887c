/*
 * Synthesises a sine block by block, encodes it with libvorbis and gathers the finished Ogg pages
 * in a string. Header packets go into the stream before any audio, and each audio block is drained
 * of packets before the next is submitted. The library objects are cleared in the reverse order of
 * their set-up.
 */
#include "tests/support/ogg_tone.h"

#include <vorbis/vorbisenc.h>

#include <cmath>

namespace {

// Pageout yields a page only once enough data has gathered, while flush forces out a partly filled
// one. The page points into the stream's own buffers, so its bytes are copied before the next
// call.
void take_pages(ogg_stream_state *os, std::string *out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        out->append(reinterpret_cast<const char *>(page.header), size_t(page.header_len));
        out->append(reinterpret_cast<const char *>(page.body), size_t(page.body_len));
    }
}

}  // namespace

std::string ogg_tone(int rate, int channels, double seconds, double hz) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
        vorbis_info_clear(&vi);
        return "";
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    ogg_packet id, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &code);
    ogg_stream_packetin(&os, &id);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    std::string out;
    // Vorbis audio must begin on a fresh page, so the headers are forced out here.
    take_pages(&os, &out, true);
    const long frames = long(rate * seconds);
    const long step = 4096;
    // Until the end of the stream is written (a last call with no frames), which flushes the last blocks.
    for (long at = 0;; at += step) {
        // With 8000 frames the blocks are 4096, then 3904; the third n is -192, which ends the
        // stream.
        const long n = frames - at < step ? frames - at : step;
        if (n > 0) {
            float **buf = vorbis_analysis_buffer(&vd, int(n));
            // Counting from at keeps the phase continuous across blocks.
            for (long i = 0; i < n; i++)
                for (int c = 0; c < channels; c++)
                    buf[c][i] = float(0.5 * std::sin(2 * M_PI * hz * double(at + i) / rate + c * M_PI / 2));
        }
        vorbis_analysis_wrote(&vd, int(n > 0 ? n : 0));  // 0: the end of the stream
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&vd, &p)) {
                ogg_stream_packetin(&os, &p);
                take_pages(&os, &out, false);
            }
        }
        if (n <= 0) break;
    }
    take_pages(&os, &out, true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}
