#pragma once

#include <optional>
#include <string>
#include <vector>

// What decides where the server keeps its dialog tree, gathered from the running program and its
// environment (or made up by a test).
struct DialogPlaces {
    // The folder that holds the server's executable.
    std::string programDir;
    // Whether the program may create files in that folder.
    bool programDirWritable = false;
    // The per-user data folder: $XDG_DATA_HOME when set to an absolute path, else
    // $HOME/.local/share.
    std::string dataHome;
    // The starter brain of an installation (<prefix>/share/parleyvane/Dialogs.dlg beside
    // <prefix>/bin), or empty when the program does not run from an installation.
    std::string starterBrain;
    // The state folder a service manager gave the program ($STATE_DIRECTORY, the first of its
    // folders), or empty.
    std::string stateDirectory{};
};

// The file the tree is read from and written to, and the log texts (": ...") that tell the
// operator which file it is and how it came to be.
struct DialogLocation {
    std::string path;
    std::vector<std::string> logTexts;
};

// The places of the running program: its folder from /proc/self/exe, the environment's data
// folder, and the starter brain when the program runs from an installation.
DialogPlaces currentDialogPlaces();

// Chooses the tree's file. A path given on the command line is taken as it is, and a missing
// file there still means a tree of "Root" alone. Otherwise a service's file lies in its state
// folder; else beside the program when its folder is writable and is not an installation's; else
// in <dataHome>/Parleyvane/Dialogs.dlg. A state folder's or a data folder's file is created from
// the starter brain, when there is one, the first time.
DialogLocation locateDialogFile(const std::optional<std::string>& givenPath, const DialogPlaces& places);
