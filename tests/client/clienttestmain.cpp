#include <gtest/gtest.h>
#include <QApplication>
#include <QSettings>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Every test starts from the first-start state: nothing remembered from an earlier test.
class ForgetSettings : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        QSettings(QStringLiteral("Parleyvane"), QStringLiteral("ParleyvaneClient")).clear();
    }
};

}  // namespace

// Window tests run in-process without a display, and keep their settings out of the user's home.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string config = (std::filesystem::temp_directory_path() / "parleyvane-config-XXXXXX").string();
    if (mkdtemp(config.data()) == nullptr) {
        return 1;
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication app(argc, argv);
    // QApplication adopts the environment's locale; the C time format keeps time texts predictable.
    std::setlocale(LC_TIME, "C");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetSettings);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(config);
    return result;
}
