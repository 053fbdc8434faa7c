#pragma once

#include <cstdint>
#include <string_view>

#include "crc32c.h"

// Which tree file the journal and the sidecar go with: the size and checksum of its bytes. The
// save has the bytes it writes and the load the bytes it reads, so it costs one pass of the
// checksum. A file replaced or edited by hand has another fingerprint.
struct TreeFingerprint {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;

    // The fingerprint of a tree file's bytes.
    static TreeFingerprint of(std::string_view bytes) { return {bytes.size(), crc32c::of(bytes)}; }
    // The fingerprint of no file at all (the tree started as a lone "Root"), unlike an empty file.
    static TreeFingerprint missing() { return {UINT64_MAX, 0}; }

    bool operator==(const TreeFingerprint&) const = default;
};
