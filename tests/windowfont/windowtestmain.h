#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QSettings>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

// Every test starts from the first-start state: nothing remembered from an earlier test.
class ForgetSettings : public testing::EmptyTestEventListener {
public:
    explicit ForgetSettings(QString application) : m_application(std::move(application)) {}
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        QSettings(QStringLiteral("Parleyvane"), m_application).clear();
    }

private:
    QString m_application;
};

// Runs a window test program in-process without a display, with its settings (those of
// `application`) kept out of the user's home; `setUp` runs once the application exists.
inline int runWindowTests(int argc, char** argv, const QString& application,
                          const std::function<void()>& setUp) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string config = (std::filesystem::temp_directory_path() / "parleyvane-config-XXXXXX").string();
    if (mkdtemp(config.data()) == nullptr) {
        return 1;
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication app(argc, argv);
    setUp();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetSettings(application));
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(config);
    return result;
}
