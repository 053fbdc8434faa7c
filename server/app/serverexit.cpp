#include "serverexit.h"

#include <exception>

#include "chatserver.h"

int stopAndSave(ChatServer& server, std::ostream& errors) {
    server.store().stopAutosave();
    if (server.isListening() && !server.shutdown()) {
        // Every connection has been hung up; a thread that is still busy cannot change what is
        // saved below in a way that matters, and is joined when the server goes.
        server.addLogLine(": Stopping took longer than expected; saving anyway.");
    }
    try {
        // An unchanged tree is already on disk: nothing is written.
        server.store().saveChanges();
        return 0;
    } catch (const std::exception& error) {
        errors << error.what() << std::endl;
        return 1;
    }
}

bool saveWhileServing(ChatServer& server, const std::string& occasion) {
    try {
        const bool written = server.store().saveChanges();
        server.addLogLine(written ? ": The dialog tree is saved (" + occasion + ")"
                                  : ": Nothing to save (" + occasion + ")");
        return true;
    } catch (const std::exception& error) {
        server.addLogLine(": Saving failed (" + occasion + "): " + error.what());
        return false;
    }
}
