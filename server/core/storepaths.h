#pragma once

#include <string>

// The names of the store's own files beside the tree file at path.
namespace storepaths {

// The journal of the changes since the last save.
inline std::string journalOf(const std::string& path) {
    return path + ".journal";
}

// The sidecar: what the tree file cannot carry, as of the last save.
inline std::string sidecarOf(const std::string& path) {
    return path + ".state";
}

// The sidecar of a save in progress, until its tree file is in place.
inline std::string newSidecarOf(const std::string& path) {
    return path + ".state.new";
}

}  // namespace storepaths
