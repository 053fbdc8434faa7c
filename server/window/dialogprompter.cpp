#include "dialogprompter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The most the operator may type; a longer text given to the box keeps its whole length.
constexpr qsizetype MaxInputLength = 255;

// Centres a laid-out dialog on the screen its owner is on (the primary screen without one).
void centreOnScreen(QWidget& dialog, const QWidget* owner) {
    dialog.adjustSize();
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
}

}  // namespace

DialogPrompter::DialogPrompter(QWidget* owner) : m_owner(owner) {}

QString DialogPrompter::inputQuery(const QString& caption, const QString& prompt, const QString& initial) {
    QDialog dialog(m_owner);
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(prompt, &dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    auto* field = new QLineEdit(&dialog);
    // Set before the text: a field cuts what it holds to its limit, and a learned sentence can be
    // far longer than anyone would type.
    field->setMaxLength(static_cast<int>(std::max(MaxInputLength, initial.size())));
    field->setText(initial);
    field->selectAll();
    field->setMinimumWidth(260);
    layout->addWidget(field);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    label->setBuddy(field);
    field->setFocus();
    centreOnScreen(dialog, m_owner);
    return dialog.exec() == QDialog::Accepted ? field->text() : initial;
}

bool DialogPrompter::confirm(const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No, m_owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    centreOnScreen(box, m_owner);
    return box.exec() == QMessageBox::Yes;
}

QString DialogPrompter::chooseFile(const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(m_owner, caption, folder, filter);
}
