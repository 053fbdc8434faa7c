#include "PMain.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "chatlines.h"
#include "clientaccessibility.h"
#include "errortext.h"
#include "portspinbox.h"
#include "timetext.h"
#include "windowfont.h"

namespace {

const QString ConnectCaption = QStringLiteral("Connect");
const QString SettingsOrganization = QStringLiteral("Parleyvane");
const QString SettingsApplication = QStringLiteral("ParleyvaneClient");
const QString PortKey = QStringLiteral("port");
const QString ServerKey = QStringLiteral("server");
const QString NicknameKey = QStringLiteral("nickname");
constexpr std::chrono::milliseconds ConnectLimit{10000};
const QString DisconnectCaption = QStringLiteral("Disconnect");
const QString FontFace = QStringLiteral("MS Sans Serif");
constexpr int FontPoints = 8;
const QColor OwnLineColor(0, 128, 0);
const QColor BotLineColor(0, 0, 255);
constexpr int PollIntervalMs = 100;
constexpr int PollWaitMs = 5;

QString fromBytes(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string toBytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString timeString() {
    return fromBytes(timeText());
}

// Adds text as a new last line of memo, in format. The document always ends with a line end;
// text typed by the user after the last one is ended first, so the new line still starts on a
// line of its own. Only the last block is looked at, so an append costs the same however long
// the transcript is. The reader's place is kept: the view follows the new line, with the caret
// at the end, only when it was at the bottom (within a line of it) and nothing was selected;
// otherwise the view, the caret and the selection stay where they were.
void appendLine(QTextEdit* memo, const QString& text, const QTextCharFormat& format) {
    QScrollBar* const bar = memo->verticalScrollBar();
    const int keptValue = bar->value();
    const bool follow =
        !memo->textCursor().hasSelection() && bar->maximum() - keptValue <= memo->fontMetrics().lineSpacing();
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    if (cursor.block().length() > 1) {
        cursor.insertBlock(QTextBlockFormat(), format);
    }
    cursor.insertText(text, format);
    cursor.insertBlock(QTextBlockFormat(), format);
    if (follow) {
        memo->setTextCursor(cursor);
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(keptValue);
    }
}

QLabel* addLabel(QWidget* parent, const QString& objectName, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setGeometry(geometry);
    return label;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_reportError([this](const QString& text) {
          QMessageBox::critical(this, QStringLiteral("ParleyvaneClient"), text);
      }),
      m_connectLimit(ConnectLimit) {
    createControls();
    restoreSettings();
    Client.OnConnected = [this] { ClientConnected(); };
    Client.OnDisconnected = [this] { ClientDisconnected(); };
}

TForm1::~TForm1() {
    // An attempt under way ends here: a connect is called off at once, a name lookup is let finish.
    for (auto& [id, attempt] : m_attempts) {
        attempt->cancel();
    }
    m_attempts.clear();
    Client.OnConnected = nullptr;
    Client.OnDisconnected = nullptr;
    Client.HangUp();
}

void TForm1::createControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Parleyvane Client"));
    setFont(windowFont());
    setFixedSize(498, 318);
    move(753, 331);

    // Top bar, 33 pixels high: Port, Server, Name, and the connect button at the right end.
    addLabel(this, QStringLiteral("Label1"), QStringLiteral("Port:"), QRect(6, 9, 30, 15));
    auto* port = new PortSpinBox(this);
    SpinEdit1 = port;
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setGeometry(37, 6, 73, 21);
    SpinEdit1->setRange(0, 65535);
    SpinEdit1->setValue(23);

    addLabel(this, QStringLiteral("Label2"), QStringLiteral("Server:"), QRect(118, 9, 42, 15));
    Edit1 = new QLineEdit(QStringLiteral("127.0.0.1"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(161, 6, 81, 21);

    addLabel(this, QStringLiteral("Label3"), QStringLiteral("Name:"), QRect(247, 9, 39, 15));
    Edit3 = new QLineEdit(QStringLiteral("Vane"), this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setGeometry(287, 6, 81, 21);

    Button1 = new QPushButton(ConnectCaption, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(417, 6, 75, 21);

    // The transcript fills the middle; chat text is only ever inserted as plain text.
    Memo1 = new QTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 33, 497, 265);
    Memo1->setAcceptRichText(false);
    Memo1->setReadOnly(false);
    Memo1->setLineWrapMode(QTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);

    // Bottom: the message field and the send button.
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(0, 298, 401, 20);

    Button2 = new QPushButton(QStringLiteral("Send"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(401, 298, 97, 20);

    // No default button: Enter in a field presses nothing.
    for (QPushButton* button : {Button1, Button2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(PollIntervalMs);

    setTabOrder(Button1, SpinEdit1);
    setTabOrder(SpinEdit1, Edit1);
    setTabOrder(Edit1, Edit3);
    setTabOrder(Edit3, Edit2);
    setTabOrder(Edit2, Button2);
    setTabOrder(Button2, Memo1);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    describeClientWindow(*this);
}

// Port, server and nickname come back as the user left them; the first start shows the defaults.
// Each change is written at once.
void TForm1::restoreSettings() {
    {
        const QSettings settings(SettingsOrganization, SettingsApplication);
        SpinEdit1->setValue(settings.value(PortKey, SpinEdit1->value()).toInt());
        Edit1->setText(settings.value(ServerKey, Edit1->text()).toString());
        Edit3->setText(settings.value(NicknameKey, Edit3->text()).toString());
    }
    const auto remember = [](const QString& key) {
        return [key](const QVariant& value) {
            QSettings(SettingsOrganization, SettingsApplication).setValue(key, value);
        };
    };
    connect(SpinEdit1, &QSpinBox::valueChanged, this, remember(PortKey));
    connect(Edit1, &QLineEdit::textChanged, this, remember(ServerKey));
    connect(Edit3, &QLineEdit::textChanged, this, remember(NicknameKey));
}

void TForm1::setConnectTimeLimit(std::chrono::milliseconds limit) {
    m_connectLimit = limit;
}

bool TForm1::isConnecting() const {
    return m_currentAttempt != 0;
}

void TForm1::setErrorReporter(ErrorReporter reporter) {
    m_reportError = std::move(reporter);
}

void TForm1::AddColoredLine(QTextEdit* memo, const QString& text, const QColor& color) {
    QTextCursor end = memo->textCursor();
    end.movePosition(QTextCursor::End);
    // Colour, size and face change; every other attribute stays as it is at the end.
    QTextCharFormat format = end.charFormat();
    format.setForeground(color);
    format.setFontPointSize(FontPoints);
    format.setFontFamilies({FontFace});
    appendLine(memo, text, format);
}

void TForm1::guarded(const std::function<void()>& work, OnFailure onFailure) {
    QString message;
    try {
        work();
        return;
    } catch (const std::exception& error) {
        message = fromBytes(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        // A read failure that leaves the socket open would meet the same failure on every tick.
        if (onFailure == OnFailure::HangUpThenReport) {
            Client.HangUp();
        }
        // A failure that closed the socket without the notification still ends the connection.
        if (!Client.IsConnected() && Button1->text() != ConnectCaption) {
            ClientDisconnected();
        }
    } catch (const std::exception& error) {
        message += QLatin1Char('\n') + fromBytes(error.what());
    }
    m_reportError(errorBoxText(message));
}

void TForm1::Button1Click() {
    if (Button1->text() == ConnectCaption) {
        guarded(
            [this] {
                // Pressing the button ends the port field's edit, as its losing the focus does.
                SpinEdit1->interpretText();
                startConnect(toBytes(Edit1->text()), SpinEdit1->value());
            },
            OnFailure::Report);
    } else {
        guarded([this] { Client.HangUp(); }, OnFailure::Report);
    }
}

// The lookup and the connect run on a helper thread; the window stays responsive and hears the
// outcome as a queued call. A new press meanwhile calls the running attempt off and starts
// afresh with the fields as they are now.
void TForm1::startConnect(const std::string& host, int port) {
    if (m_currentAttempt != 0) {
        m_attempts.at(m_currentAttempt)->cancel();
    }
    const std::uint64_t id = ++m_lastAttempt;
    m_attempts.emplace(id, std::make_unique<ConnectAttempt>(
                               host, port, m_connectLimit, [this, id](ConnectAttempt::Outcome outcome) {
                                   QMetaObject::invokeMethod(
                                       this,
                                       [this, id, outcome = std::move(outcome)]() mutable {
                                           connectEnded(id, std::move(outcome));
                                       },
                                       Qt::QueuedConnection);
                               }));
    m_currentAttempt = id;
    setCursor(Qt::BusyCursor);
}

// The end of an attempt: the connection stands (the connected notification runs now, on the
// window thread), or the failure goes to the error box; a called-off attempt leaves no trace.
void TForm1::connectEnded(std::uint64_t id, ConnectAttempt::Outcome outcome) {
    const auto found = m_attempts.find(id);
    if (found == m_attempts.end()) {
        return;
    }
    m_attempts.erase(found);  // its thread has handed the outcome over and is ending
    if (id != m_currentAttempt) {
        return;
    }
    m_currentAttempt = 0;
    unsetCursor();
    guarded(
        [&] {
            if (outcome.failure) {
                std::rethrow_exception(outcome.failure);
            }
            if (outcome.socket) {
                Client.Connect(std::move(outcome.socket));
            }
        },
        OnFailure::Report);
}

void TForm1::ClientConnected() {
    appendLine(Memo1, timeString() + QStringLiteral(": Connected"), QTextCharFormat());
    Button1->setText(DisconnectCaption);
    Client.WriteLine(toBytes(Edit3->text()));
    Timer1->start();
}

void TForm1::ClientDisconnected() {
    appendLine(Memo1, timeString() + QStringLiteral(": Disconnected"), QTextCharFormat());
    Button1->setText(ConnectCaption);
    Timer1->stop();
}

void TForm1::Button2Click() {
    if (!Client.IsConnected()) {
        return;
    }
    guarded(
        [this] {
            const QString message = Edit2->text();
            Client.WriteLine(chatlines::sayLine(toBytes(message)));
            AddColoredLine(Memo1,
                           timeString() + QLatin1Char(' ') + Edit3->text() + QStringLiteral(": ") + message,
                           OwnLineColor);
        },
        OnFailure::Report);
}

void TForm1::Timer1Timer() {
    if (!Client.IsConnected()) {
        return;
    }
    guarded(
        [this] {
            const std::string line = Client.ReadLine(PollWaitMs);
            std::string_view rest = line;
            if (chatlines::isSayLine(rest)) {
                rest = chatlines::sayText(rest);
                AddColoredLine(Memo1, timeString() + QStringLiteral(": Parleyvane: ") + fromBytes(rest),
                               BotLineColor);
            }
            if (chatlines::isDisconnectText(rest)) {
                Client.HangUp();
            }
        },
        OnFailure::HangUpThenReport);
}
