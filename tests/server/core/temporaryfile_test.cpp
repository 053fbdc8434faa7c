#include "temporaryfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filecheck.h"

namespace {

namespace fs = std::filesystem;
using filecheck::namesIn;
using filecheck::readBytes;

// Both ways of making the file, the unnamed one and the named one a file system without unnamed
// files gets: each writes a private file, puts it in place without following a link, and leaves
// no temporary name behind, placed or not.
TEST(TemporaryFile, WritesPrivatelyAndPlacesWithoutFollowingLinks) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/temporaryfile_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string target = (dir / "file").string();
    const std::string temporaries = target + ".tmp.XXXXXX";
    const mode_t savedMask = ::umask(0);

    for (const TemporaryFile::Naming naming :
         {TemporaryFile::Naming::UnnamedWherePossible, TemporaryFile::Naming::Named}) {
        SCOPED_TRACE(naming == TemporaryFile::Naming::Named ? "named" : "unnamed where possible");
        fs::remove_all(dir);
        fs::create_directory(dir);
        std::ofstream(dir / "victim") << "not yours";

        // Replacing a link replaces the link.
        fs::create_symlink(dir / "victim", target);
        {
            TemporaryFile file(temporaries, naming);
            if (naming == TemporaryFile::Naming::Named) {
                EXPECT_FALSE(file.unnamed());
            }
            file.writeAndSync("first");
            file.replace(target);
        }
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
        EXPECT_EQ(readBytes(target), "first");
        EXPECT_EQ(readBytes(dir / "victim"), "not yours");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);

        // create() never replaces anything, a link included.
        fs::create_symlink(dir / "victim", dir / "link");
        {
            TemporaryFile file(temporaries, naming);
            file.writeAndSync("second");
            EXPECT_FALSE(file.create(target));
            EXPECT_FALSE(file.create((dir / "link").string()));
            EXPECT_TRUE(file.create((dir / "new").string()));
        }
        EXPECT_EQ(readBytes(target), "first");
        EXPECT_EQ(readBytes(dir / "victim"), "not yours");
        EXPECT_EQ(readBytes(dir / "new"), "second");

        // A file that is never placed leaves nothing behind.
        {
            TemporaryFile file(temporaries, naming);
            file.writeAndSync("dropped");
        }
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"file", "link", "new", "victim"}));
    }
    ::umask(savedMask);
    fs::remove_all(dir);
}

}  // namespace
