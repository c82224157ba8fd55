/*
 * Fills a buffer from getrandom, looping because a call may deliver fewer bytes than asked or be
 * interrupted by a signal. An empty buffer succeeds at once.
 */
#include "tavo-vault/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tavo_vault::random {

bool fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tavo_vault::random
