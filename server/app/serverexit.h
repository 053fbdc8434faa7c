#pragma once

#include <ostream>
#include <string>

class ChatServer;

// Ends the server when the program has to go (a signal, the desktop session's end): stops it as
// Stop does, but with every answer wait cut short, then saves the tree to path. Returns the
// program's exit code: 0 once the tree is on disk, otherwise 1 after writing the reason to errors.
// A Stop already waiting on another thread is let finish first; this one then only saves.
int stopAndSave(ChatServer& server, const std::string& path, std::ostream& errors);

// Saves the tree to path now, if it changed, and leaves the server serving (SIGHUP without a
// window, the desktop session's request to save): logs ": The dialog tree is saved (<occasion>)",
// ": Nothing to save (<occasion>)", or ": Saving failed (<occasion>): <reason>". False only when
// the save failed.
bool saveWhileServing(ChatServer& server, const std::string& path, const std::string& occasion);
