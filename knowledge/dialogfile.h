#pragma once

#include <stdexcept>
#include <string>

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
// "<text>"" (the nodes before the bad line kept).
LoadOutcome loadtree(DialogTree& tree, const std::string& path);

// Writes the whole tree to path: a temporary file beside it, renamed over path once complete, so
// a failed save never loses the previous file. A replaced file keeps its permissions. Throws
// DialogFileError with "Cannot create file "<path>". <reason>" (full path) and removes the temporary.
void savetree(const DialogTree& tree, const std::string& path);
// The same for a snapshot, so the file is written without holding whatever guards the tree.
void savetree(const TreeSnapshot& snapshot, const std::string& path);

// Moves the file at path aside to the first free name of "<path>.bak", "<path>.bak2", ... and
// returns that name. Used before saving over a file that was not read completely.
// Throws DialogFileError "Cannot create file "<backup>". <reason>" when the file cannot be moved.
std::string keepBackup(const std::string& path);
