/*
 * Works out where the dialog tree file lives. currentDialogPlaces gathers the facts from
 * /proc/self/exe, the environment and the password database. locateDialogFile picks a path from
 * those facts and, for a state or data folder with no file yet, copies an installation's starter
 * brain there as a new private file. It returns log texts for the operator, with the chosen path
 * always first.
 */
#include "dialoglocation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "filedescriptor.h"
#include "treestore.h"

namespace fs = std::filesystem;

namespace {

const char* const FileName = "Dialogs.dlg";

std::string environment(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Makes the folder and any missing folder above it, each private to the user (0700, whatever
// the umask). Throws std::system_error.
void makePrivateFolders(const fs::path& folder) {
    fs::path made;
    // Builds the path one part at a time: "/a/b" gives "/", then "/a", then "/a/b". A folder that
    // already exists (EEXIST) keeps its mode.
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                throw std::system_error(errno, std::system_category(), "mkdir");
            }
            continue;
        }
        // mkdir's mode is cut down by the umask, so each new folder is opened and set to 0700
        // explicitly. O_NOFOLLOW makes a symbolic link at that name fail instead of being
        // followed.
        const FileDescriptor fd(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::fchmod(fd.get(), 0700) != 0) {
            throw std::system_error(errno, std::system_category(), "chmod");
        }
    }
}

std::string readFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throw std::system_error(errno, std::system_category(), "open");
    }
    std::string bytes;
    if (!readToEnd(fd.get(), bytes)) {
        throw std::system_error(errno, std::system_category(), "read");
    }
    return bytes;
}

// Copies the starter brain to path as a new private file, written completely before it gets its
// name, so an interrupted copy never leaves a partial tree behind to be loaded next time. False
// when a file appeared at path meanwhile (it is kept).
bool copyStarter(const std::string& starter, const std::string& path) {
    makePrivateFolders(fs::path(path).parent_path());
    // The parent folders are made first, since the data folder's "Parleyvane" may not exist yet.
    return TreeStore::createFile(path, readFile(starter));
}

}  // namespace

DialogPlaces currentDialogPlaces() {
    DialogPlaces places;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the current working directory stands in for the program's
    // folder.
    places.programDir = error ? fs::current_path(error).string() : executable.parent_path().string();
    places.programDirWritable = ::access(places.programDir.c_str(), W_OK) == 0;

    const std::string xdgDataHome = environment("XDG_DATA_HOME");
    if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
        places.dataHome = xdgDataHome;
    } else {
        std::string home = environment("HOME");
        if (home.empty()) {
            const passwd* const user = ::getpwuid(::getuid());
            // With HOME unset or empty, the user's password entry supplies the home folder, and
            // "/" is used when there is none.
            home = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
        }
        places.dataHome = (fs::path(home) / ".local" / "share").string();
    }

    const std::string stateDirectories = environment("STATE_DIRECTORY");
    // A colon separates several folders; only the first is kept. With no colon, find gives npos
    // and the whole string is kept; an unset variable stays empty.
    places.stateDirectory = stateDirectories.substr(0, stateDirectories.find(':'));

    // From /usr/bin this gives /usr/bin/../share/parleyvane/Dialogs.dlg, which normalizes to
    // /usr/share/parleyvane/Dialogs.dlg.
    const fs::path starter =
        (fs::path(places.programDir) / ".." / "share" / "parleyvane" / FileName).lexically_normal();
    // Any error leaves starterBrain empty, so the program counts as not installed.
    if (fs::is_regular_file(starter, error)) {
        places.starterBrain = starter.string();
    }
    return places;
}

DialogLocation locateDialogFile(const std::optional<std::string>& givenPath, const DialogPlaces& places) {
    DialogLocation location;
    if (givenPath) {
        location.path = *givenPath;
    } else if (places.programDirWritable && places.starterBrain.empty() && places.stateDirectory.empty()) {
        location.path = (fs::path(places.programDir) / FileName).string();
    } else {
        location.path = places.stateDirectory.empty()
                            ? (fs::path(places.dataHome) / "Parleyvane" / FileName).string()
                            : (fs::path(places.stateDirectory) / FileName).string();
        std::error_code error;
        // The starter brain is copied only when no file exists yet, so a tree the server has
        // already saved is never replaced.
        if (!places.starterBrain.empty() && !fs::exists(location.path, error)) {
            try {
                if (copyStarter(places.starterBrain, location.path)) {
                    location.logTexts.push_back(": New dialog file made from the starter brain " +
                                                places.starterBrain);
                }
            } catch (const std::system_error& failure) {
                location.logTexts.push_back(": Could not copy the starter brain to " + location.path + ": " +
                                            failure.code().message());
            }
        }
    }
    // The path line goes in front, ahead of any line about the copy.
    location.logTexts.insert(location.logTexts.begin(), ": Dialog file: " + location.path);
    return location;
}
