// Frames of the data link layer from arbitrary bytes: a frame that decodes
// must encode back to the same bytes, and the provider's answer to it must
// be a well-formed acknowledgement.
#include "dlpi/dlpi.h"
#include "dlpi/provider.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dlpi_msg m;
    if (dlpi_frame_decode(data, size, &m) < 0)
        return 0;
    std::vector<unsigned char> again = dlpi_frame_encode(m);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    for (int nppa : {0, 1, 3}) {
        for (long attached : {-1L, 0L}) {
            if (attached >= nppa)
                continue;
            dlpi_provider p{nppa, attached};
            dlpi_msg reply;
            if (!dlpi_provider_answer(&p, m, &reply))
                continue;
            if (!reply.hipri || !reply.has_ctl || reply.has_data ||
                (reply.ctl.size() != DL_OK_ACK_SIZE && reply.ctl.size() != DL_ERROR_ACK_SIZE))
                std::abort();
            if (p.attached >= nppa)
                std::abort();
        }
    }
    return 0;
}
