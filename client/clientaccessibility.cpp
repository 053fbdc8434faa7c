#include "clientaccessibility.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

#include "focusring.h"

namespace {

QWidget* control(QWidget& window, const char* objectName) {
    return window.findChild<QWidget*>(QString::fromLatin1(objectName));
}

// Names a control (an empty name keeps the one Qt gives it) and says what it does.
void describe(QWidget& window, const char* objectName, const QString& name, const QString& description) {
    if (QWidget* const found = control(window, objectName)) {
        if (!name.isEmpty()) {
            found->setAccessibleName(name);
        }
        found->setAccessibleDescription(description);
    }
}

void label(QWidget& window, const char* labelName, const char* objectName) {
    auto* const found = window.findChild<QLabel*>(QString::fromLatin1(labelName));
    if (found != nullptr) {
        found->setBuddy(control(window, objectName));
    }
}

// Black on white in every state of the window: the transcript's green (0, 128, 0) and blue
// (0, 0, 255) have a contrast of at least 5:1 against white, but not against a dark theme's page.
void keepLightPage(QWidget* transcript) {
    if (transcript == nullptr) {
        return;
    }
    QPalette palette = transcript->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? QColor(96, 96, 96) : Qt::black);
    }
    transcript->setPalette(palette);
}

}  // namespace

void describeClientWindow(QWidget& window) {
    label(window, "Label1", "SpinEdit1");
    label(window, "Label2", "Edit1");
    label(window, "Label3", "Edit3");
    describe(window, "SpinEdit1", {}, QStringLiteral("The server's port, 0 to 65535"));
    describe(window, "Edit1", {}, QStringLiteral("The server's address or host name"));
    describe(window, "Edit3", {}, QStringLiteral("The nickname the server knows you by"));
    describe(window, "Button1", {}, QStringLiteral("Connects to the server, or disconnects"));
    describe(window, "Memo1", QStringLiteral("Transcript"),
             QStringLiteral("Each line with its time: your lines in green, the bot's in blue"));
    describe(window, "Edit2", QStringLiteral("Message"), QStringLiteral("Press Send to send it"));
    describe(window, "Button2", {}, QStringLiteral("Sends the message"));
    keepLightPage(control(window, "Memo1"));
    FocusRing::addToPanes(window);
}
