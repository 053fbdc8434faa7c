#include "dialoglocation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const FileName = "Dialogs.dlg";

std::string environment(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Copies the starter brain to path through a temporary file, so that an interrupted copy never
// leaves a partial tree behind to be loaded next time.
void copyStarter(const std::string& starter, const std::string& path) {
    const fs::path target(path);
    fs::create_directories(target.parent_path());
    const fs::path temporary = target.string() + ".tmp";
    fs::copy_file(starter, temporary, fs::copy_options::overwrite_existing);
    fs::rename(temporary, target);
}

}  // namespace

DialogPlaces currentDialogPlaces() {
    DialogPlaces places;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    places.programDir = error ? fs::current_path(error).string() : executable.parent_path().string();
    places.programDirWritable = ::access(places.programDir.c_str(), W_OK) == 0;

    const std::string xdgDataHome = environment("XDG_DATA_HOME");
    if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
        places.dataHome = xdgDataHome;
    } else {
        std::string home = environment("HOME");
        if (home.empty()) {
            const passwd* const user = ::getpwuid(::getuid());
            home = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
        }
        places.dataHome = (fs::path(home) / ".local" / "share").string();
    }

    const fs::path starter =
        (fs::path(places.programDir) / ".." / "share" / "parleyvane" / FileName).lexically_normal();
    if (fs::is_regular_file(starter, error)) {
        places.starterBrain = starter.string();
    }
    return places;
}

DialogLocation locateDialogFile(const std::optional<std::string>& givenPath, const DialogPlaces& places) {
    DialogLocation location;
    if (givenPath) {
        location.path = *givenPath;
    } else if (places.programDirWritable && places.starterBrain.empty()) {
        location.path = (fs::path(places.programDir) / FileName).string();
    } else {
        location.path = (fs::path(places.dataHome) / "Parleyvane" / FileName).string();
        std::error_code error;
        if (!places.starterBrain.empty() && !fs::exists(location.path, error)) {
            try {
                copyStarter(places.starterBrain, location.path);
                location.logTexts.push_back(": New dialog file made from the starter brain " +
                                            places.starterBrain);
            } catch (const fs::filesystem_error& failure) {
                location.logTexts.push_back(": Could not copy the starter brain to " + location.path + ": " +
                                            failure.code().message());
            }
        }
    }
    location.logTexts.insert(location.logTexts.begin(), ": Dialog file: " + location.path);
    return location;
}
