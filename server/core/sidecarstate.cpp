/*
 * Turns a SidecarState into the sidecar's bytes and back. encode writes the fields in the header's
 * order and ends with a CRC-32C of all that came before it. decode checks the magic and that
 * checksum before it reads any field. It then refuses another version, any field cut short and any
 * byte left over, so it yields a whole state or nothing.
 */
#include "sidecarstate.h"

#include "bytecoding.h"
#include "crc32c.h"

namespace {

constexpr std::string_view Magic = "PVSIDECR";
constexpr std::uint32_t Version = 1;

}  // namespace

// A linear scan in which the first part of a given name wins; the pointer lasts only as long as
// parts is unchanged.
const std::string* SidecarState::part(std::string_view name) const {
    for (const auto& [partName, bytes] : parts) {
        if (partName == name) {
            return &bytes;
        }
    }
    return nullptr;
}

std::string SidecarState::encode() const {
    std::string out(Magic);
    bytecoding::appendU32(out, Version);
    bytecoding::appendU32(out, tree.crc);
    bytecoding::appendU64(out, tree.size);
    bytecoding::appendU64(out, sequence);
    bytecoding::appendU32(out, journalTree.crc);
    bytecoding::appendU64(out, journalTree.size);
    bytecoding::appendU32(out, static_cast<std::uint32_t>(parts.size()));
    for (const auto& [name, bytes] : parts) {
        bytecoding::appendU32(out, static_cast<std::uint32_t>(name.size()));
        out.append(name);
        bytecoding::appendU64(out, bytes.size());
        out.append(bytes);
    }
    // Computed over everything written so far, magic included, and appended last, which is exactly
    // the span decode checks.
    bytecoding::appendU32(out, crc32c::of(out));
    return out;
}

std::optional<SidecarState> SidecarState::decode(std::string_view bytes) {
    // At least twelve bytes (eight of magic, four of checksum), so the subtractions below cannot
    // wrap.
    if (bytes.size() < Magic.size() + 4 || !bytes.starts_with(Magic) ||
        bytecoding::decode(bytes.data() + bytes.size() - 4, 4) !=
            crc32c::of(bytes.substr(0, bytes.size() - 4))) {
        return std::nullopt;
    }
    bytecoding::Reader reader(bytes.substr(Magic.size(), bytes.size() - Magic.size() - 4));
    if (reader.u32() != Version) {
        return std::nullopt;
    }
    SidecarState state;
    const auto treeCrc = reader.u32();
    const auto treeSize = reader.u64();
    const auto sequence = reader.u64();
    const auto journalCrc = reader.u32();
    const auto journalSize = reader.u64();
    const auto count = reader.u32();
    if (!treeCrc || !treeSize || !sequence || !journalCrc || !journalSize || !count) {
        return std::nullopt;
    }
    state.tree = {*treeSize, *treeCrc};
    state.sequence = *sequence;
    state.journalTree = {*journalSize, *journalCrc};
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto nameLength = reader.u32();
        // Each read runs only if the one before it succeeded, so the single test on part catches
        // any of the four being cut short.
        const auto name = nameLength ? reader.bytes(*nameLength) : std::nullopt;
        const auto length = name ? reader.u64() : std::nullopt;
        const auto part = length ? reader.bytes(*length) : std::nullopt;
        if (!part) {
            return std::nullopt;
        }
        state.parts.emplace_back(std::string(*name), std::string(*part));
    }
    // Bytes left between the last part and the checksum mean another layout, so the whole sidecar
    // is refused.
    if (!reader.rest().empty()) {
        return std::nullopt;
    }
    return state;
}
