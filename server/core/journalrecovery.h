#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogtree.h"
#include "filedescriptor.h"
#include "journal.h"
#include "journalsync.h"
#include "sidecarpart.h"
#include "sidecarstate.h"
#include "treefingerprint.h"

// The start of the files beside the tree: after the tree file is read, each part takes its state
// back from the sidecar that goes with that file, the journal is replayed over the tree and the
// parts in the order the changes were made, and the files are put in order for the run:
// - a journal that names another tree file (one replaced or edited by hand) is set aside as
//   "<journal>.old" ("<journal>.old2", ...) and not replayed; so is a sidecar;
// - a torn or damaged tail is cut off before anything is appended;
// - records that the tree file already holds (a save renamed the tree file, then the process
//   died before it emptied the journal) are skipped, so nothing is made twice.
class JournalRecovery {
public:
    // What the start leaves: the journal to append to, and what to log once the lock is released.
    struct Outcome {
        // Null when the journal could not be made (logged).
        std::unique_ptr<Journal> journal;
        // The first record the tree file lacks: a journal that goes further holds unsaved changes.
        std::uint64_t checkpointSequence = 0;
        std::vector<std::string> logLines;
    };

    // Reads the journal and the sidecars beside the tree file at path, before the lock is taken.
    explicit JournalRecovery(std::string path);

    // With the server lock held, once the tree holds the file with fingerprint file: restores the
    // parts, replays, and makes the files ready. log is for the journal's sync thread.
    Outcome recover(DialogTree& tree, const std::vector<SidecarPart*>& parts, TreeFingerprint file,
                    JournalSync sync, const Journal::Log& log);

private:
    // How the journal file is found.
    enum class Found { Missing, Unusable, Read };

    // The sidecar that goes with the tree file, if any.
    const SidecarState* sidecarFor(TreeFingerprint file) const;
    void tidySidecars(const SidecarState* chosen, Outcome& outcome);

    std::string m_path;
    std::string m_journalPath;
    Found m_found = Found::Missing;
    FileDescriptor m_journalFile;
    std::string m_journal;
    std::optional<SidecarState> m_sidecar;
    std::optional<SidecarState> m_newSidecar;
    bool m_newSidecarFound = false;
};
