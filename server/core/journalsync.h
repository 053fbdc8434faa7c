#pragma once

// When the journal's records are made durable (fdatasync), as --sync chooses. A process that
// dies loses no record in any mode: each is written before the lock of its change is released,
// and the kernel holds it. The mode decides what a power cut or a kernel crash may take.
enum class JournalSync {
    // Before the lock of the change is released: nothing is lost, at the cost of a disk flush per change.
    Always,
    // By the journal's own thread, at most one second after a change: about the last second is lost.
    Second,
    // When the kernel writes it back (usually within half a minute), and at every save.
    Off,
};
