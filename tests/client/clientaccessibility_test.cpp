/*
 * Checks the client window against accessibility rules. Helper checks list faults for each control
 * and for focus that cannot be seen, and the Tab cycle is compared with the row of keyboardPaths()
 * whose window title matches this window. The colours of transcript lines are measured against the
 * page colour with the WCAG contrast ratio. The contrast test swaps the application palette,
 * builds a fresh window under it, and restores the original palette after each case.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PMain.h"
#include "accessibilitycheck.h"
#include "keyboardpaths.h"
#include "transcriptprobe.h"

namespace {

// Every control is named, every label names a field, the transcript shows its focus, and Tab
// walks the window in the order of the table.
TEST(ClientAccessibility, EveryControlIsNamedAndTabWalksTheWindow) {
    TForm1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    // Focus and tab checks mean nothing on an inactive window, so the test stops here if
    // activation never happens.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Each fault is reported on its own, so one run lists all of them instead of stopping at the
    // first.
    for (const std::string& fault : accessibilitycheck::faults(form)) {
        ADD_FAILURE() << fault;
    }
    for (const std::string& fault : accessibilitycheck::unseenFocus(form)) {
        ADD_FAILURE() << fault;
    }
    int rows = 0;
    // Counting matching rows makes sure exactly one table row describes this window: zero would
    // silently skip the tab check, and two would make the table ambiguous.
    for (const KeyboardPath& path : keyboardPaths()) {
        if (form.windowTitle() == path.window) {
            // The walk starts at the first widget of the expected order, looked up by its object
            // name.
            EXPECT_EQ(accessibilitycheck::tabCycle(form.findChild<QWidget*>(path.order.front().c_str())),
                      path.order);
            ++rows;
        }
    }
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(accessibilitycheck::nameOf(form.Memo1).toStdString(), "Transcript");
    EXPECT_EQ(accessibilitycheck::nameOf(form.Edit2).toStdString(), "Message");
}

// WCAG's relative luminance of an sRGB colour.
double luminance(const QColor& color) {
    // Piecewise sRGB linearisation. For example, a channel of 0.5 gives ((0.5+0.055)/1.055)^2.4 ≈
    // 0.214, while 0.03 falls below the cut-off and gives 0.03/12.92 ≈ 0.0023.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    // The ratio runs from 1 for equal colours up to 21 for white on black, since (1+0.05)/(0+0.05)
    // = 21.
    return (lighter + 0.05) / (darker + 0.05);
}

// A desktop with a dark colour scheme: qt6ct's "darker" (white text on #3d3d3d fields).
QPalette darkerPalette() {
    // The two-colour constructor derives the other roles from the button and window colours; the
    // roles set below override the ones text depends on.
    QPalette palette(QColor(0x42, 0x42, 0x45), QColor(0x22, 0x20, 0x20));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x3d, 0x3d, 0x3d));
    palette.setColor(QPalette::AlternateBase, QColor(0x5c, 0x5b, 0x5a));
    palette.setColor(QPalette::Highlight, QColor(0x12, 0x60, 0x8a));
    palette.setColor(QPalette::HighlightedText, QColor(0xf9, 0xf9, 0xf9));
    return palette;
}

// Status, own and bot lines keep a contrast of at least 4.5:1 against the transcript's page,
// under the default palette and under a dark one.
TEST(ClientAccessibility, TranscriptLinesStayReadableUnderAnyPalette) {
    const QPalette original = QApplication::palette();
    struct Case {
        const char* name;
        QPalette palette;
    };
    // The default palette is copied first so that it can be tested as one case and restored after
    // every case.
    const Case cases[] = {{"default", original}, {"darker", darkerPalette()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        {
            // The window is built inside the block, after setPalette, so it takes the palette
            // under test; it is destroyed before the palette is restored.
            TForm1 form;
            form.Memo1->append("00:00:00: Connected");
            form.AddColoredLine(form.Memo1, "00:00:00 Vane: hello", QColor(0, 128, 0));
            form.AddColoredLine(form.Memo1, "00:00:00: Parleyvane: hi", QColor(0, 0, 255));
            const QPalette shown = form.Memo1->palette();
            for (int line = 0; line < 3; ++line) {
                for (const transcriptprobe::Look& look : transcriptprobe::looks(form.Memo1, line)) {
                    // Runs marked as automatic colour are drawn in the palette's Text colour, so
                    // that is the colour measured for them.
                    const QColor text = look.automaticColor ? shown.color(QPalette::Text) : look.color;
                    // Both groups are checked because the page colour may differ once the window
                    // loses focus.
                    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                        EXPECT_GE(contrast(text, shown.color(group, QPalette::Base)), 4.5)
                            << "line " << line << " " << text.name().toStdString();
                    }
                }
            }
        }
        // Restored every round, so a failing case cannot leak its palette into the next case or
        // into later tests.
        QApplication::setPalette(original);
    }
}

}  // namespace
