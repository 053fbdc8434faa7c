/*
 * Builds and checks the journal's bytes in the layout journalformat.h gives. encodeHeader lays
 * down the magic, the version, the tree fingerprint and the base sequence, then a CRC-32C of all
 * of that, and decodeHeader checks the same fields back. appendRecord writes a record with a
 * checksum placeholder and fills it in last. recordAt accepts a record only once its length,
 * checksum and sequence number all agree.
 */
#include "journalformat.h"

#include "bytecoding.h"
#include "crc32c.h"

namespace {

constexpr std::string_view Magic = "PVJOURNL";
constexpr std::uint32_t Version = 1;
// A length beyond this is taken for damage rather than believed.
constexpr std::uint64_t MaxRecordLength = std::uint64_t{1} << 31;

}  // namespace

std::string journalformat::encodeHeader(const Header& header) {
    std::string out(Magic);
    bytecoding::appendU32(out, Version);
    bytecoding::appendU32(out, header.tree.crc);
    bytecoding::appendU64(out, header.tree.size);
    bytecoding::appendU64(out, header.base);
    // The CRC covers the 32 bytes before it (8 + 4 + 4 + 8 + 8), which brings the header to
    // HeaderSize, 36.
    bytecoding::appendU32(out, crc32c::of(out));
    return out;
}

std::optional<journalformat::Header> journalformat::decodeHeader(std::string_view bytes) {
    if (bytes.size() < HeaderSize || !bytes.starts_with(Magic)) {
        return std::nullopt;
    }
    // The reader gets exactly the 28 bytes after the magic, which is what the five reads take, so
    // the dereferences below cannot meet an empty value.
    bytecoding::Reader reader(bytes.substr(Magic.size(), HeaderSize - Magic.size()));
    const auto version = reader.u32();
    const auto crc = reader.u32();
    const auto size = reader.u64();
    const auto base = reader.u64();
    const auto check = reader.u32();
    if (version != Version || check != crc32c::of(bytes.substr(0, HeaderSize - 4))) {
        return std::nullopt;
    }
    return Header{TreeFingerprint{*size, *crc}, *base};
}

void journalformat::appendRecord(std::string& out, std::uint64_t sequence, std::string_view tag,
                                 std::string_view body) {
    const std::size_t start = out.size();
    bytecoding::appendU32(out, 0);  // the checksum, filled in below
    // The length counts the tag-length byte, the tag and the body: tag "ab" with a 5-byte body
    // gives 8.
    bytecoding::appendU32(out, static_cast<std::uint32_t>(1 + tag.size() + body.size()));
    bytecoding::appendU64(out, sequence);
    out.push_back(static_cast<char>(tag.size()));
    out.append(tag);
    out.append(body);
    // The checksum covers everything from the length field on, and is stored little-endian in the
    // placeholder.
    const std::uint32_t crc = crc32c::of(std::string_view(out).substr(start + 4));
    for (int i = 0; i < 4; ++i) {
        out[start + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    }
}

std::optional<journalformat::Record> journalformat::recordAt(std::string_view bytes, std::size_t offset,
                                                             std::uint64_t sequence) {
    if (offset > bytes.size() || bytes.size() - offset < RecordOverhead) {
        return std::nullopt;
    }
    bytecoding::Reader reader(bytes.substr(offset));
    const std::uint32_t crc = *reader.u32();
    const std::uint32_t length = *reader.u32();
    if (length == 0 || length > MaxRecordLength) {
        return std::nullopt;
    }
    // For length 8 the record is 16 + 8 = 24 bytes, which equals RecordOverhead 17 plus the 7
    // bytes of tag and body.
    const std::size_t size = RecordOverhead - 1 + length;
    if (bytes.size() - offset < size || crc32c::of(bytes.substr(offset + 4, size - 4)) != crc ||
        *reader.u64() != sequence) {
        return std::nullopt;
    }
    const std::uint8_t tagLength = *reader.u8();
    if (tagLength > length - 1) {
        return std::nullopt;
    }
    Record record;
    record.sequence = sequence;
    // The tag and body are views into bytes, so they are usable only while those bytes live.
    record.tag = *reader.bytes(tagLength);
    record.body = *reader.bytes(length - 1 - tagLength);
    record.offset = offset;
    record.size = size;
    return record;
}
