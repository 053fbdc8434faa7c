#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <string>

#include "PMain.h"
#include "fitcheck.h"

namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) {
        text += fault + "\n";
    }
    return text;
}

// Every caption, label and status panel of both pages shows its whole text in the built-in face,
// also with the longest address and a three-digit client count.
TEST(ServerWindowFit, EveryTextFitsItsPlace) {
    const fs::path dir = fs::temp_directory_path() / ("serverfit-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        ServerWindowOptions options;
        options.dialogPath = (dir / "Dialogs.dlg").string();
        options.reportError = [](const QString& message) { ADD_FAILURE() << message.toStdString(); };
        options.lookupAddress = [] { return std::string("255.255.255.255"); };
        TForm1 form(std::move(options));
        form.findChild<QLabel*>("StatusPanel1")->setText("Clients: 100");
        form.show();
        auto* pages = form.findChild<QTabWidget*>("PageControl1");
        for (int page = 0; page < pages->count(); ++page) {
            SCOPED_TRACE(pages->tabText(page).toStdString());
            pages->setCurrentIndex(page);
            QApplication::processEvents();
            const std::vector<std::string> faults = fitcheck::misfits(form, "Liberation Sans");
            EXPECT_TRUE(faults.empty()) << joined(faults);
        }
        // The find field takes its place under the tree without covering anything.
        pages->setCurrentIndex(0);
        QApplication::setActiveWindow(&form);
        auto* tree = form.findChild<QWidget*>("TreeView1");
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(form.findChild<QWidget*>("FindEdit")->isVisible());
        const std::vector<std::string> faults = fitcheck::misfits(form, "Liberation Sans");
        EXPECT_TRUE(faults.empty()) << joined(faults);
    }
    fs::remove_all(dir);
}

}  // namespace
