// Any bytes read as "Dialogs.dlg": every text kept is storable and fits one say line, and the tree
// written back in the file's format reads back into the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dialogfile.h"
#include "dialogfilereader.h"
#include "dialogtree.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The file's format written the obvious way: the level in tabs, the text, CR LF.
std::string written(const DialogTree& tree) {
    std::string bytes;
    for (std::size_t i = 0; i < tree.count(); ++i) {
        bytes.append(tree.level(i), '\t').append(tree.text(i)).append("\r\n");
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The loader stops at a NUL before it frames lines.
    bytes = bytes.substr(0, bytes.find('\0'));
    DialogTree tree;
    try {
        DialogFileReader::read(tree, bytes);
    } catch (const DialogFileError&) {
        // The nodes read before the bad line stay; they are checked like the rest.
    }
    check(tree.count() <= DialogFileReader::countLines(bytes));
    for (std::size_t i = 0; i < tree.count(); ++i) {
        check(isStorableText(tree.text(i)));
        check(tree.text(i).size() <= MaxTextLength);
    }
    const std::string file = written(tree);
    DialogTree again;
    DialogFileReader::read(again, file);
    check(written(again) == file);
    return 0;
}
