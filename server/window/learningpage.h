#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handlerguard.h"
#include "learningcontrols.h"

class ChatServer;
class LearnedModel;
class OperatorPrompter;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class SettingSpinBox;

// The page "Learning": what the bot may learn and what it has learned. The switch, the learn
// rate, the learned nodes newest first (filtered by nickname), Forget... and Restore..., the
// ignored nicknames and the blocked words with Add and Remove, and the unanswered questions with
// Answer... Everything goes through the core's LearningControls, the same API the control
// program uses; the page only shows and asks.
class LearningPage : public QWidget {
    Q_OBJECT

public:
    LearningPage(ChatServer& core, std::shared_ptr<OperatorPrompter> prompter, HandlerGuard guard,
                 QWidget* parent = nullptr);

    // Reads everything the page shows afresh.
    void refresh();
    // Nodes the core added or removed: the learned list follows while the page is shown.
    void treeChanged();

    // The tooltip line of a learned node: who taught it, from where and when.
    static QString teacherNote(const LearningControls::LearnedNode& node);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void learnToggled(bool on);
    void learnRateChanged(int nodesPerMinute);
    void filterChanged();
    void forgetClicked();
    void restoreClicked();
    void ignoreAddClicked();
    void ignoreRemoveClicked();
    void blockAddClicked();
    void blockRemoveClicked();
    void answerClicked();

private:
    LearningControls& learning();
    // The settings and the two small lists, rebuilt only where they changed.
    void refreshControls();
    void refreshLearned();
    void refreshUnanswered();
    // The nickname of the filter, in the core's bytes.
    std::string filter() const;

    // The controls, with an objectName each, so tests find them with findChild.
    QCheckBox* LearnBox = nullptr;
    SettingSpinBox* LearnRateEdit = nullptr;
    QLineEdit* TaughtByEdit = nullptr;
    QTableView* LearnedView = nullptr;
    QPushButton* ForgetButton = nullptr;
    QPushButton* RestoreButton = nullptr;
    QListWidget* IgnoredList = nullptr;
    QPushButton* IgnoreAddButton = nullptr;
    QPushButton* IgnoreRemoveButton = nullptr;
    QListWidget* BlockedList = nullptr;
    QPushButton* BlockAddButton = nullptr;
    QPushButton* BlockRemoveButton = nullptr;
    QListWidget* UnansweredList = nullptr;
    QPushButton* AnswerButton = nullptr;

    ChatServer& m_core;
    std::shared_ptr<OperatorPrompter> m_prompter;
    HandlerGuard m_guard;
    LearnedModel* m_learned = nullptr;  // owned by the page
    // While the page is shown, the switch, the rate and the lists follow changes made elsewhere
    // (the control program, ignores that end).
    QTimer m_follow;
    std::vector<LearningControls::IgnoredNickname> m_shownIgnored;
    std::vector<std::string> m_shownBlocked;
    std::vector<LearningControls::UnansweredQuestion> m_shownUnanswered;
    // The last file a forget wrote, offered first by Restore...
    QString m_lastForgotten;
};
