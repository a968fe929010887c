#include "daemon/loop/decode_job.h"

#include <cstdlib>

const char *rx_lane_name(int32_t lane)
{
    static const char *const names[] = {"EMERGENCY", "ANNOUNCE_0", "ANNOUNCE_1",
                                        "ANNOUNCE_2", "BULK", "BULK_ANN"};
    if (lane < 0 || lane > 5)
        return "CH?";
    return names[lane];
}

void decode_job_free(decode_job *job)
{
    if (!job)
        return;
    std::free(job->samples);
    std::free(job->logical);
    std::free(job);
}

void decoded_frame_free(decoded_frame *frame)
{
    if (!frame)
        return;
    std::free(frame->payload);
    std::free(frame);
}
