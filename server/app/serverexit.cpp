#include "serverexit.h"

#include <exception>

#include "chatserver.h"

int stopAndSave(ChatServer& server, const std::string& path, std::ostream& errors) {
    if (server.isListening() && !server.shutdown()) {
        // Every connection has been hung up; a thread that is still busy cannot change what is
        // saved below in a way that matters, and is joined when the server goes.
        server.addLogLine(": Stopping took longer than expected; saving anyway.");
    }
    try {
        server.savetree(path);
        return 0;
    } catch (const std::exception& error) {
        errors << error.what() << std::endl;
        return 1;
    }
}

bool saveWhileServing(ChatServer& server, const std::string& path, const std::string& occasion) {
    try {
        const bool written = server.saveChanges(path).has_value();
        server.addLogLine(written ? ": The dialog tree is saved (" + occasion + ")"
                                  : ": Nothing to save (" + occasion + ")");
        return true;
    } catch (const std::exception& error) {
        server.addLogLine(": Saving failed (" + occasion + "): " + error.what());
        return false;
    }
}
