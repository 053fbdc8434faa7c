#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "treefingerprint.h"

// What the sidecar beside the tree ("Dialogs.dlg.state") holds: the state the tree file cannot
// carry, as it was when that file was written, and where the journal goes on from it.
//
// Bytes: the magic "PVSIDECR", the format version (u32), the tree file's fingerprint (CRC-32C u32,
// size u64), the sequence number (u64), the journal header's fingerprint (CRC-32C u32, size u64),
// the number of parts (u32), per part its name (u32 length, bytes) and its checkpoint (u64 length,
// bytes), and last a CRC-32C (u32) of everything before it. Numbers are little-endian.
struct SidecarState {
    // The tree file this state goes with.
    TreeFingerprint tree;
    // The first journal record that tree file lacks.
    std::uint64_t sequence = 0;
    // The tree file the journal's header named when the file was written: a journal that still
    // names it was not yet emptied, and goes on from `sequence`.
    TreeFingerprint journalTree;
    // Each part's checkpoint by the part's name.
    std::vector<std::pair<std::string, std::string>> parts;

    // The checkpoint of the part of that name, or nullptr.
    const std::string* part(std::string_view name) const;

    std::string encode() const;
    // The state in bytes of this format, or nullopt for anything else (damaged, another version).
    static std::optional<SidecarState> decode(std::string_view bytes);
};
