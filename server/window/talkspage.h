#pragma once

#include <QWidget>
#include <optional>

#include "handlerguard.h"

class ChatServer;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The page "Talks": the list of the conversation slots, the history of the slot selected, the
// kick, and an ignore of the selected client's nickname. It works on the slots by index through the core,
// which copies what it reads under the server lock; the kick line is written without the lock.
class TalksPage : public QWidget {
    Q_OBJECT

public:
    // The page's controls, named as tests find them; the window puts it in its page control.
    TalksPage(ChatServer& core, HandlerGuard guard, QWidget* parent = nullptr);

    // Refills the talks list with the nickname of every slot, empty ones included.
    void refreshtalklist();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void Button5Click();
    void Button6Click();
    void ignoreClicked();
    void ListBox1Click();

private:
    std::optional<int> selectedTalk() const;

    // The controls, with the same objectName each, so tests find them with findChild.
    QListWidget* ListBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* IgnoreButton = nullptr;

    ChatServer& m_core;
    HandlerGuard m_guard;
    // Whether the latest press on the talks list changed its selection (and so showed a history).
    bool m_talkPressSelected = false;
};
