/*
 * Turns a tree change into the body of a journal record and back; decode gives nullopt for a body
 * too short to hold the kind and index.
 */
#include "treechangerecord.h"

#include "bytecoding.h"

void treechangerecord::encode(const DialogTree::Change& change, std::string& out) {
    out.clear();
    out.push_back(static_cast<char>(change.kind));
    bytecoding::appendU64(out, change.index);
    out.append(change.text);
}

std::optional<DialogTree::Change> treechangerecord::decode(std::string_view body) {
    bytecoding::Reader reader(body);
    const auto kind = reader.u8();
    const auto index = reader.u64();
    // Any kind byte from AppendChild to Clear, both included, is accepted.
    if (!kind || !index || *kind < static_cast<std::uint8_t>(DialogTree::Change::Kind::AppendChild) ||
        *kind > static_cast<std::uint8_t>(DialogTree::Change::Kind::Clear)) {
        return std::nullopt;
    }
    return DialogTree::Change{static_cast<DialogTree::Change::Kind>(*kind), *index, reader.rest()};
}
