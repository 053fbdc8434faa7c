/*
 * Tests locateDialogFile and currentDialogPlaces inside a throwaway directory tree. The fixture
 * builds a program folder and a starter brain, and each test hands the locator a DialogPlaces that
 * points there. It then checks the chosen path, the log texts returned and what was written on
 * disk. Cases cover the choice rules, a service's state folder, file and folder modes, a copy that
 * fails, and the places read from the running process and its environment.
 */
#include "dialoglocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A program folder, a data home and a starter brain in a fresh directory, removed afterwards.
class DialogLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dialoglocation_test.XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX of the writable buffer in place, so pattern then
        // names the created directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "share" / "parleyvane");
        // Written in binary mode, so the later byte-for-byte comparisons with the copy see exactly
        // these CRLF line ends and tabs.
        writeBytes(starter(), "Root\r\n\t--Greetings--\r\n\t\tHello\r\n");
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string programDir() const { return (m_dir / "bin").string(); }
    // The data home lies under home, which SetUp does not create, so nothing exists there until
    // the locator makes its folders.
    std::string dataHome() const { return (m_dir / "home" / ".local" / "share").string(); }
    std::string starter() const { return (m_dir / "share" / "parleyvane" / "Dialogs.dlg").string(); }
    // The per-user file the cases expect: Dialogs.dlg in the data home's Parleyvane folder.
    std::string dataFile() const { return dataHome() + "/Parleyvane/Dialogs.dlg"; }

    static void writeBytes(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    // A file that cannot be opened reads as an empty string rather than failing.
    static std::string readBytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(DialogLocationTest, ChoosesTheFileByTheRules) {
    struct Case {
        const char* name;
        bool givenPath;
        bool writable;
        bool installed;
        bool dataFileThere;
        std::string expectedPath;
        bool seeded;
    };
    const std::string beside = programDir() + "/Dialogs.dlg";
    const std::string given = (m_dir / "elsewhere" / "tree.dlg").string();
    // A seeded case expects the starter brain to be copied to the data file and a second log text
    // reporting the copy.
    const Case cases[] = {
        {"given path wins, even when missing", true, false, true, false, given, false},
        {"writable build folder", false, true, false, false, beside, false},
        {"read-only build folder", false, false, false, false, dataFile(), false},
        {"installation, first start", false, false, true, false, dataFile(), true},
        {"installation run by a user who may write its folder", false, true, true, false, dataFile(), true},
        {"installation, later start", false, false, true, true, dataFile(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing home before each case keeps the cases apart; a data file seeded by an earlier
        // case would otherwise turn a first start into a later start.
        fs::remove_all(m_dir / "home");
        if (c.dataFileThere) {
            fs::create_directories(fs::path(dataFile()).parent_path());
            writeBytes(dataFile(), "Root\r\n\tLearned\r\n");
        }
        // An empty starter brain path marks a build folder rather than an installation.
        const DialogPlaces places{programDir(), c.writable, dataHome(), c.installed ? starter() : ""};
        const DialogLocation location =
            locateDialogFile(c.givenPath ? std::optional<std::string>(given) : std::nullopt, places);

        EXPECT_EQ(location.path, c.expectedPath);
        ASSERT_FALSE(location.logTexts.empty());
        EXPECT_EQ(location.logTexts.front(), ": Dialog file: " + c.expectedPath);
        EXPECT_EQ(location.logTexts.size(), c.seeded ? 2U : 1U);
        // The locator only chooses these two paths and never creates a file at either.
        EXPECT_FALSE(fs::exists(given));
        EXPECT_FALSE(fs::exists(beside));
        if (c.seeded) {
            EXPECT_EQ(readBytes(dataFile()), readBytes(starter()));
            EXPECT_EQ(location.logTexts[1], ": New dialog file made from the starter brain " + starter());
        } else if (c.dataFileThere) {
            EXPECT_EQ(readBytes(dataFile()), "Root\r\n\tLearned\r\n");
        } else {
            EXPECT_FALSE(fs::exists(dataFile()));
        }
    }
}

// A service's tree lies in its state folder, made from the starter brain the first time and kept
// after that; a path on the command line still wins.
TEST_F(DialogLocationTest, AServiceKeepsItsTreeInItsStateFolder) {
    const std::string state = (m_dir / "state").string();
    fs::create_directories(state);
    // The fifth field is a state folder; once it is set, the tree goes there even though the
    // program folder is writable.
    const DialogPlaces places{programDir(), true, dataHome(), starter(), state};
    const std::string tree = state + "/Dialogs.dlg";

    const DialogLocation first = locateDialogFile(std::nullopt, places);
    EXPECT_EQ(first.path, tree);
    EXPECT_EQ(first.logTexts,
              (std::vector<std::string>{": Dialog file: " + tree,
                                        ": New dialog file made from the starter brain " + starter()}));
    EXPECT_EQ(readBytes(tree), readBytes(starter()));

    // Overwriting the tree shows that a second call keeps it rather than seeding it again: one log
    // text and unchanged contents.
    writeBytes(tree, "Root\r\n\tLearned\r\n");
    EXPECT_EQ(locateDialogFile(std::nullopt, places).logTexts.size(), 1U);
    EXPECT_EQ(readBytes(tree), "Root\r\n\tLearned\r\n");

    // A given path wins over the state folder, and nothing is written to the user's data file.
    const std::string given = (m_dir / "given.dlg").string();
    EXPECT_EQ(locateDialogFile(given, places).path, given);
    EXPECT_FALSE(fs::exists(dataFile()));
}

// The data folder and the copy of the starter brain are the user's alone, whatever the umask,
// and the copy is written under a temporary name of its own that does not stay behind.
TEST_F(DialogLocationTest, MakesPrivateFoldersAndAPrivateCopy) {
    // With the umask at zero, any mode narrower than 0777 must come from the locator itself; the
    // old mask is restored straight after the call.
    const mode_t savedMask = ::umask(0);
    const DialogLocation location =
        locateDialogFile(std::nullopt, {programDir(), false, dataHome(), starter()});
    ::umask(savedMask);

    ASSERT_EQ(location.path, dataFile());
    EXPECT_EQ(readBytes(dataFile()), readBytes(starter()));
    struct stat info {};
    ASSERT_EQ(::stat(dataFile().c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    for (const fs::path& folder : {m_dir / "home", m_dir / "home" / ".local", fs::path(dataHome()),
                                   fs::path(dataHome()) / "Parleyvane"}) {
        SCOPED_TRACE(folder.string());
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    // Only Dialogs.dlg in the folder shows that the temporary name used while copying does not
    // remain.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(dataHome()) / "Parleyvane")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Dialogs.dlg"});
}

// A data folder that cannot be made (here a file stands where a folder should be) is reported in
// the log; the path stays the same so the close names the file it could not write.
TEST_F(DialogLocationTest, ReportsAStarterBrainThatCannotBeCopied) {
    fs::create_directories(fs::path(dataHome()));
    // A regular file named Parleyvane stands where the data folder must be created, so making the
    // folder fails.
    writeBytes(dataHome() + "/Parleyvane", "in the way");
    const DialogLocation location =
        locateDialogFile(std::nullopt, {programDir(), false, dataHome(), starter()});

    EXPECT_EQ(location.path, dataFile());
    ASSERT_EQ(location.logTexts.size(), 2U);
    // rfind with position 0 is a prefix test; the text after the final colon is the system's error
    // message, which is not fixed.
    EXPECT_EQ(location.logTexts[1].rfind(": Could not copy the starter brain to " + dataFile() + ": ", 0), 0U)
        << location.logTexts[1];
}

// The running test program's own places: a build folder, not an installation, and the data home
// from XDG_DATA_HOME when it is absolute, else from HOME.
TEST_F(DialogLocationTest, ReadsTheRunningProgramsPlaces) {
    // Saved because setenv changes the whole process's environment, which later tests share; it is
    // restored after the loop.
    const char* const savedXdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = savedXdg != nullptr ? savedXdg : "";
    struct Case {
        const char* xdg;
        std::string expected;
    };
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const Case cases[] = {
        {"/srv/data", "/srv/data"},
        {"relative/data", home + "/.local/share"},
        {"", home + "/.local/share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg);
        ::setenv("XDG_DATA_HOME", c.xdg, 1);
        const DialogPlaces places = currentDialogPlaces();
        EXPECT_EQ(places.dataHome, c.expected);
        // The program folder is expected to be the folder of the test binary itself, as
        // /proc/self/exe names it.
        EXPECT_EQ(places.programDir, fs::read_symlink("/proc/self/exe").parent_path().string());
        // The test binary runs from its build folder, so no starter brain is expected.
        EXPECT_TRUE(places.starterBrain.empty());
    }
    if (savedXdg != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}
