#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <string>

#include "PMain.h"
#include "fitcheck.h"

namespace {

// Every caption, label and field of the client shows its whole text in the built-in face, in
// both states of the connect button.
TEST(ClientWindowFit, EveryTextFitsItsPlace) {
    TForm1 form;
    form.show();
    for (const char* caption : {"Connect", "Disconnect"}) {
        SCOPED_TRACE(caption);
        form.Button1->setText(caption);
        QApplication::processEvents();
        std::string faults;
        for (const std::string& fault : fitcheck::misfits(form, "Liberation Sans")) {
            faults += fault + "\n";
        }
        EXPECT_TRUE(faults.empty()) << faults;
    }
}

}  // namespace
