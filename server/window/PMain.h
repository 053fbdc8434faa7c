#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chatserver.h"
#include "serverwindowoptions.h"
#include "windowevents.h"

class EditorPage;
class LearningPage;
class QCloseEvent;
class QFrame;
class LogView;
class QLabel;
class QPushButton;
class QStatusBar;
class QTabWidget;
class SettingSpinBox;
class TalksPage;
class TreeDisplay;

// The operator's window of the chat server: settings and Start/Stop, the pages (the dialog tree
// with its editor, the talks monitor, the learning's controls), the server log and the status bar. It owns
// the server core and wires the pages to it; the core's reports come back through WindowEvents.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Throws TreeFileInUse when another server already has the dialog file.
    explicit TForm1(ServerWindowOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // The core this window drives; tests reach the port, the slots and the tree through it.
    ChatServer& server() { return m_core; }

    // Appends a timestamped line to the server log, in order with the connection threads' lines.
    void addLogLine(const std::string& text);
    // Refills the talks list with the nickname of every slot, empty ones included.
    void refreshtalklist();
    // The way out when the program must end without the operator (a signal, the session's end):
    // commits an open in-place edit, stops the server with answer waits cut short and saves the
    // tree. Returns the exit code: 0 once saved, otherwise 1 with the reason on standard error.
    int endSession();
    // The desktop session asks for the work to be saved and may still be cancelled: commits an
    // open in-place edit and saves the tree if it changed, without stopping the server.
    void saveForSession();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void Button1Click();
    void SpinEdit2Change(int seconds);

private:
    void buildControls();
    // Gives the fields their remembered values, or the command line's, which are not remembered
    // unless the operator changes the field; then remembers every change.
    void restoreSettings(std::optional<int> port, std::optional<int> answerWait);
    void FormCreate();
    void FormClose(QCloseEvent* event);
    // Runs the core's stop on a helper thread while this thread's event loop goes on.
    bool stopWhilePainting();

    // Runs one handler's work; a failure goes to the error reporter instead of the event loop.
    bool guarded(const std::function<void()>& action);
    void showError(const QString& message);

    // Ends an in-place edit in the display that is still open, keeping what was typed.
    void commitOpenEdit();
    void applyEvents(WindowEvents::Batch batch);

    // The controls, with the same objectName each, so tests find them with findChild.
    QFrame* Panel1 = nullptr;
    SettingSpinBox* SpinEdit1 = nullptr;
    SettingSpinBox* SpinEdit2 = nullptr;
    QPushButton* Button1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    LogView* Memo2 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    std::string m_dialogPath;
    std::function<void(const QString&)> m_reportError;
    std::shared_ptr<OperatorPrompter> m_prompter;
    std::function<std::string()> m_lookupAddress;

    QLabel* m_serverIpPanel = nullptr;
    QLabel* m_clientsPanel = nullptr;
    // The pages, owned by the page control.
    EditorPage* m_editor = nullptr;
    TalksPage* m_talks = nullptr;
    LearningPage* m_learning = nullptr;
    // The editor page's display, which start-up fills and the core's reports of learned nodes join.
    TreeDisplay* m_display = nullptr;

    // Declared before the core: the core reports into it until the core is gone.
    WindowEvents m_events;
    ChatServer m_core;
};
