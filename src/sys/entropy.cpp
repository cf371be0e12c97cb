/*
 * Fills the caller's buffer with one getentropy call, which refuses larger requests outright.
 */
#include "sys/entropy.h"

#include <unistd.h>

namespace kiv::sys {

Status random_bytes(std::span<unsigned char> bytes) {
    if (::getentropy(bytes.data(), bytes.size()) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace kiv::sys
