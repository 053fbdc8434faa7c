#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

#include "lineconnection.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;
class QTimer;

// The client window: server address, port and nickname, a connect button, the coloured
// transcript, the message field and the send button, and the one connection it reuses.
// All connection work runs on the window thread, in the five handlers below.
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
    // Runs one handler's connection work; a failure is reported once through the reporter and
    // never leaves the window claiming a connection that is gone.
    void guarded(const std::function<void()>& work, OnFailure onFailure);

    ErrorReporter m_reportError;
};
