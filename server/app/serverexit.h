#pragma once

#include <ostream>
#include <string>

class ChatServer;

// Ends the server when the program has to go (a signal, the desktop session's end): stops it as
// Stop does, but with every answer wait cut short, then saves the tree to path. Returns the
// program's exit code: 0 once the tree is on disk, otherwise 1 after writing the reason to errors.
int stopAndSave(ChatServer& server, const std::string& path, std::ostream& errors);
