#pragma once

#include <ostream>

class ChatServer;

// Ends the server when the program has to go (a signal, the desktop session's end): ends the
// autosave, stops the server as Stop does, but with every answer wait cut short, then saves the
// tree's changes. Returns the program's exit code: 0 once the tree is on disk, otherwise 1 after
// writing the reason to errors.
int stopAndSave(ChatServer& server, std::ostream& errors);

// Saves the tree now, if it changed, and leaves the server serving (SIGHUP without a window, the
// desktop session's request to save): logs ": The dialog tree is saved (<occasion>)", ": Nothing to
// save (<occasion>)", or ": Saving failed (<occasion>): <reason>". False only when the save failed.
bool saveWhileServing(ChatServer& server, const std::string& occasion);
