/*
 * Picks the default control socket paths through an injected environment lookup. The server's path
 * comes from RUNTIME_DIRECTORY or else XDG_RUNTIME_DIR. The client's path is under XDG_RUNTIME_DIR
 * when something exists there, else a fixed system path.
 */
#include "controlpaths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

const char* const SocketName = "control";

// An absolute folder from the variable, or nullopt; a list of folders gives its first.
std::optional<std::string> folderFrom(const Environment& environment, const char* name) {
    const std::optional<std::string> value = environment(name);
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    // A relative or empty value is ignored. "/run/a:/run/b" gives "/run/a", and a value without a
    // colon is kept whole because find returns npos.
    return value->substr(0, value->find(':'));
}

}  // namespace

std::optional<std::string> processEnvironment(const std::string& name) {
    const char* const value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> defaultServerSocket(const Environment& environment) {
    if (const std::optional<std::string> runtime = folderFrom(environment, "RUNTIME_DIRECTORY")) {
        return *runtime + "/" + SocketName;
    }
    if (const std::optional<std::string> user = folderFrom(environment, "XDG_RUNTIME_DIR")) {
        return *user + "/parleyvane/" + SocketName;
    }
    return std::nullopt;
}

std::string defaultClientSocket(const Environment& environment) {
    if (const std::optional<std::string> user = folderFrom(environment, "XDG_RUNTIME_DIR")) {
        const std::string path = *user + "/parleyvane/" + SocketName;
        struct stat info {};
        // lstat only checks that something of any type exists at the path.
        if (::lstat(path.c_str(), &info) == 0) {
            return path;
        }
    }
    return std::string("/run/parleyvane/") + SocketName;
}
