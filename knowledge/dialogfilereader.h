#pragma once

#include <string>
#include <string_view>

#include "dialogtree.h"

// Turns the bytes of "Dialogs.dlg" into a tree, apart from any file handling. It fills the tree
// directly, without the storable-text check, because a line can hold no CR, LF or NUL and its
// leading blanks are taken as its depth: every text read is storable once it is cut to
// MaxTextLength.
//
// The reading is one pass over the bytes, which become the tree's text store as they are (each
// text is found where it lies in them), and the question index is built once at the end rather
// than node by node.
class DialogFileReader {
public:
    // Replaces the tree's nodes by one node per line. Lines end at CR LF, a lone CR or a lone LF;
    // the leading run of tabs and spaces is the depth. The bytes must hold no NUL. Throws
    // DialogFileError "Invalid level (<d>) for item "<text>"" at a line more than one level
    // deeper than the line before it, keeping the nodes made so far.
    static void read(DialogTree& tree, std::string_view bytes);
    // The same without a copy: the bytes become the tree's text store.
    static void adopt(DialogTree& tree, std::string bytes);

    // The number of lines in the bytes: a last line without a line end counts, an empty
    // remainder after the last line end does not.
    static std::size_t countLines(std::string_view bytes);
};
