#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

class DialogTree;
class TreeSnapshot;

// A part of the server's state that the tree file cannot carry (who taught each node, the
// learning controls, the ask counts). The store keeps each part in the sidecar file beside the
// tree, whole at every save, and in the journal change by change between saves. Every call is
// made with the server lock held.
class SidecarPart {
public:
    virtual ~SidecarPart() = default;

    // A short fixed name that tags this part in the sidecar and its records in the journal.
    virtual std::string_view partName() const = 0;
    // The whole state as bytes, for the sidecar a save writes beside the tree as it is now; node
    // positions in it are pre-order indexes of that tree. Called under the lock, so keep it to a
    // copy's cost, or make the rest of the work in a deferredCheckpoint.
    virtual std::string checkpoint(const DialogTree& tree) const = 0;
    // The checkpoint in two steps, for a part whose checkpoint costs more than a copy: called
    // under the lock, it copies what it needs and gives the function that makes the bytes later,
    // without the lock, from the save's copy of the tree taken under that same holding of it. By
    // default the whole checkpoint is made at once.
    using DeferredCheckpoint = std::function<std::string(const TreeSnapshot& tree)>;
    virtual DeferredCheckpoint deferredCheckpoint(const DialogTree& tree) const {
        // Called once: the bytes are handed over, not copied again.
        return [bytes = checkpoint(tree)](const TreeSnapshot&) mutable { return std::move(bytes); };
    }
    // Takes the state back at the start, after the tree file was read and before the journal is
    // replayed; bytes is empty when the sidecar holds nothing for this part.
    virtual void restore(std::string_view bytes, const DialogTree& tree) = 0;
    // Applies one of this part's own journal records again at the start, in the order they were
    // written, interleaved with the tree's own changes exactly as they happened.
    virtual void replay(std::string_view record, DialogTree& tree) = 0;
};

// Where a part writes its changes as they happen: the store's journal, or nothing in a core that
// has no store.
class ChangeJournal {
public:
    virtual ~ChangeJournal() = default;
    // Appends one change of the part; called with the server lock held, before the lock under
    // which the change was made is released, so that nobody can see a change the journal lacks.
    virtual void journal(const SidecarPart& part, std::string_view record) = 0;
    // False while a change would not be kept (no journal is open, or one is being replayed): a
    // part need not make its record then. Read with the server lock held.
    virtual bool journaling() const { return true; }
};
