#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "connectattempt.h"
#include "lineconnection.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;
class QTimer;

// The client window: server address, port and nickname, a connect button, the coloured
// transcript, the message field and the send button, and the one connection it reuses.
// The connect's lookup and dial run on a helper thread; everything else of the connection runs
// on the window thread, in the five handlers below.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Shows an error text to the user; tests install a recording one.
    using ErrorReporter = std::function<void(const QString& text)>;

    // Builds the window in its disconnected state and binds the connection's notifications.
    explicit TForm1(QWidget* parent = nullptr);
    // Closes a standing connection silently: no line, no status line, no notification.
    ~TForm1() override;

    // Appends text as a new last line of memo in the given colour, at the window font's size and face.
    void AddColoredLine(QTextEdit* memo, const QString& text, const QColor& color);

    // Replaces the error box (QMessageBox::critical) that failed handlers report through.
    void setErrorReporter(ErrorReporter reporter);
    // How long a connect may take before it fails as timed out (10 s); tests shorten it.
    void setConnectTimeLimit(std::chrono::milliseconds limit);
    // True while a connect attempt is under way.
    bool isConnecting() const;

    // The controls (each with its name as objectName) and the one connection, reused on reconnect.
    QSpinBox* SpinEdit1;
    QLineEdit* Edit1;
    QLineEdit* Edit3;
    QPushButton* Button1;
    QTextEdit* Memo1;
    QLineEdit* Edit2;
    QPushButton* Button2;
    QTimer* Timer1;
    LineConnection Client;

private slots:
    // Connects or hangs up, by the button's caption.
    void Button1Click();
    // Status line, caption "Disconnect", name line, poll on; runs inside Client.Connect.
    void ClientConnected();
    // Status line, caption "Connect", poll off; runs inside HangUp or the read that met the close.
    void ClientDisconnected();
    // Writes the message as a say line and shows it as an own line.
    void Button2Click();
    // Reads at most one line, shows a say line, hangs up on a disconnect text.
    void Timer1Timer();

private:
    enum class OnFailure { Report, HangUpThenReport };

    void createControls();
    void restoreSettings();
    void startConnect(const std::string& host, int port);
    void connectEnded(std::uint64_t id, ConnectAttempt::Outcome outcome);
    // Runs one handler's connection work; a failure is reported once through the reporter and
    // never leaves the window claiming a connection that is gone.
    void guarded(const std::function<void()>& work, OnFailure onFailure);

    ErrorReporter m_reportError;
    std::chrono::milliseconds m_connectLimit;
    // Attempts by id: the current one, and called-off ones whose threads have not ended yet.
    std::map<std::uint64_t, std::unique_ptr<ConnectAttempt>> m_attempts;
    std::uint64_t m_currentAttempt = 0;
    std::uint64_t m_lastAttempt = 0;
};
