#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "handlerguard.h"
#include "nodesequence.h"
#include "treesearch.h"

class ChatServer;
class DialogTreeView;
class OperatorPrompter;
class QPushButton;
class QString;
class TreeDisplay;
class WindowEvents;

// The page "Dialog snippets": the dialog tree's display with its in-place editing, the editor's
// Add, Delete and Modify, their keys, and find. Every command reads and changes the tree under
// the server lock, never while a box waits for the operator, and finds its node again by id
// afterwards, since connection threads may have learned nodes meanwhile.
class EditorPage : public QWidget {
    Q_OBJECT

public:
    // The page's controls, named as tests find them; the window puts it in its page control and
    // hands the core's reports of learned nodes to display().
    EditorPage(ChatServer& core, WindowEvents& events, std::shared_ptr<OperatorPrompter> prompter,
               HandlerGuard guard, QWidget* parent = nullptr);
    ~EditorPage() override;

    // The tree as shown: start-up fills it, learned nodes join it.
    TreeDisplay& display() { return *m_display; }

    // Ends an in-place edit in the display that is still open, keeping what was typed.
    void commitOpenEdit();

private slots:
    void Button2Click();
    void Button3Click();
    void Button4Click();

private:
    // One step of find: the next (or previous) node after the selected one, in tree order and
    // wrapping round, whose text contains the typed text.
    void findInTree(const QString& text, SearchDirection direction);
    // The display's access to the texts of the tree: the rows on screen read them, in-place
    // editing stores them.
    std::optional<std::string> nodeText(NodeId id);
    std::optional<std::string> storeNodeText(NodeId id, std::string typed);
    // Brings the display up to date with everything reported and expands node 0 and below.
    void finishEditorCommand();

    // The controls, with the same objectName each, so tests find them with findChild.
    DialogTreeView* TreeView1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;

    ChatServer& m_core;
    WindowEvents& m_events;
    std::shared_ptr<OperatorPrompter> m_prompter;
    HandlerGuard m_guard;
    std::unique_ptr<TreeDisplay> m_display;
};
