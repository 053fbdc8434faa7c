#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dialogtree.h"

class TreeSnapshot;

// "Dialogs.dlg": one line per node in pre-order, the level as that many tabs, the text, CR LF.

// A file that cannot be read or written; what() is the message shown to the operator.
class DialogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class LoadOutcome { Loaded, NoFile };

// The path of "Dialogs.dlg" in the directory of the running executable.
std::string dialogFilePath();

// Clears the tree and reads the file at path into it; a zero-byte file gives an empty tree. Without
// a file the tree becomes the single node "Root" and NoFile is returned. Throws DialogFileError with
// "Cannot open file "<path>". <reason>" (full path, tree empty) or "Invalid level (<d>) for item
// "<text>"" (the nodes before the bad line kept). sawBytes, when given, is shown the file's bytes
// as read, before they become the tree (the store takes the file's fingerprint there).
LoadOutcome loadtree(DialogTree& tree, const std::string& path,
                     const std::function<void(std::string_view)>& sawBytes = {});

// The file's bytes for a tree: per node its level as tabs, its text and CR LF. Writing them to
// disk, safely and privately, is the server's tree store's job.
std::string dialogFileBytes(const DialogTree& tree);
// The same for a snapshot, so the bytes are made without holding whatever guards the tree.
std::string dialogFileBytes(const TreeSnapshot& snapshot);
