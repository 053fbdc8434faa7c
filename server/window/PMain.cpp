#include "PMain.h"

#include <malloc.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "dialogfile.h"
#include "dialogprompter.h"
#include "editorpage.h"
#include "hostaddress.h"
#include "learningpage.h"
#include "logview.h"
#include "serveraccessibility.h"
#include "serverexit.h"
#include "settingspinbox.h"
#include "talkspage.h"
#include "treedisplay.h"
#include "windowcontrols.h"
#include "windowfont.h"

namespace {

const QString StartCaption = QStringLiteral("Start");
const QString StopCaption = QStringLiteral("Stop");
const QString SettingsOrganization = QStringLiteral("Parleyvane");
const QString SettingsApplication = QStringLiteral("Parleyvane");
const QString PortKey = QStringLiteral("port");
const QString AnswerWaitKey = QStringLiteral("answerWait");

}  // namespace

TForm1::TForm1(ServerWindowOptions options, QWidget* parent)
    : QWidget(parent),
      m_dialogPath(options.dialogPath.empty() ? dialogFilePath() : std::move(options.dialogPath)),
      m_reportError(std::move(options.reportError)),
      m_prompter(std::move(options.prompter)),
      m_lookupAddress(options.lookupAddress ? std::move(options.lookupAddress) : localIpv4Address),
      m_events(this, [this](WindowEvents::Batch batch) { applyEvents(std::move(batch)); }),
      m_core(m_events, clockSeed()) {
    // The window thread keeps the normal priority: its work per report is small and follows what
    // is on screen, so it needs no lowering to leave the connection threads their time, and the
    // operator is not starved by whatever else runs on the desktop.
    if (!m_prompter) {
        m_prompter = std::make_shared<DialogPrompter>(this);
    }
    buildControls();
    restoreSettings(options.port, options.answerWait);
    m_core.setAnswerWait(SpinEdit2->value());
    m_core.setPerAddressLimit(options.perAddress);
    m_core.store().setSync(options.sync);
    FormCreate();
    if (options.learnRate) {
        guarded([&] { m_core.learning().setLearnRate(*options.learnRate); });
    }
    m_core.store().startAutosave(options.autosaveInterval);
}

TForm1::~TForm1() = default;

void TForm1::buildControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Parleyvane Implementation"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(513, 516);
    setFont(windowFont());

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(0, 0, 513, 41);
    addLabel(QStringLiteral("Port:"), 16, 16, Panel1);
    SpinEdit1 = new SettingSpinBox(1, 65535, 23, Panel1);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setGeometry(48, 8, 65, 22);
    addLabel(QStringLiteral("Wait to get answer from client:"), 136, 16, Panel1);
    SpinEdit2 = new SettingSpinBox(1, 1000, 5, Panel1);
    SpinEdit2->setObjectName(QStringLiteral("SpinEdit2"));
    SpinEdit2->setGeometry(288, 8, 57, 22);
    addLabel(QStringLiteral("senconds"), 352, 16, Panel1);
    Button1 = addButton(QStringLiteral("Button1"), StartCaption, QRect(432, 8, 75, 25), Panel1);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 41, 513, 336);

    const HandlerGuard guard = [this](const std::function<void()>& action) { return guarded(action); };
    m_editor = new EditorPage(m_core, m_events, m_prompter, guard);
    m_display = &m_editor->display();
    PageControl1->addTab(m_editor, QStringLiteral("Dialog snippets"));
    m_talks = new TalksPage(m_core, guard);
    PageControl1->addTab(m_talks, QStringLiteral("Talks"));
    m_learning = new LearningPage(m_core, m_prompter, guard);
    PageControl1->addTab(m_learning, QStringLiteral("Learning"));
    PageControl1->setCurrentIndex(0);

    // The log keeps every line, and lays out only those on screen.
    Memo2 = new LogView(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setGeometry(0, 384, 513, 113);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 497, 513, 19);
    StatusBar1->setSizeGripEnabled(false);
    m_serverIpPanel = new QLabel(QStringLiteral("Server ip: 0.0.0.0"), StatusBar1);
    m_serverIpPanel->setObjectName(QStringLiteral("StatusPanel0"));
    m_serverIpPanel->setTextFormat(Qt::PlainText);
    // The panels are at least as wide as laid out and grow with their texts (a long address,
    // a three-digit client count).
    m_serverIpPanel->setMinimumWidth(150);
    StatusBar1->addWidget(m_serverIpPanel);
    m_clientsPanel = new QLabel(QStringLiteral("Clients: 0"), StatusBar1);
    m_clientsPanel->setObjectName(QStringLiteral("StatusPanel1"));
    m_clientsPanel->setTextFormat(Qt::PlainText);
    m_clientsPanel->setMinimumWidth(50);
    StatusBar1->addWidget(m_clientsPanel);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(SpinEdit2, &QSpinBox::valueChanged, this, &TForm1::SpinEdit2Change);
    describeServerWindow(*this);
}

// The port and the answer wait come back as the operator left them; the first start shows the
// defaults. Each later change is written at once, so a crash loses nothing.
void TForm1::restoreSettings(std::optional<int> port, std::optional<int> answerWait) {
    {
        const QSettings settings(SettingsOrganization, SettingsApplication);
        SpinEdit1->setValue(port.value_or(settings.value(PortKey, SpinEdit1->value()).toInt()));
        SpinEdit2->setValue(answerWait.value_or(settings.value(AnswerWaitKey, SpinEdit2->value()).toInt()));
    }
    const auto remember = [](const QString& key) {
        return
            [key](int value) { QSettings(SettingsOrganization, SettingsApplication).setValue(key, value); };
    };
    connect(SpinEdit1, &QSpinBox::valueChanged, this, remember(PortKey));
    connect(SpinEdit2, &QSpinBox::valueChanged, this, remember(AnswerWaitKey));
}

void TForm1::FormCreate() {
    // The version, the generator's seed and the 100 free slots were set up by the core's
    // constructor; what is left is the tree, the address and the count.
    // A file in use by another server ends the window's creation (TreeFileInUse); a lock file
    // that cannot be made is shown, and each save tries again.
    try {
        m_core.store().open(m_dialogPath);
    } catch (const DialogFileError& error) {
        showError(QString::fromLocal8Bit(error.what()));
    }
    bool fileRead = false;
    guarded([&] { fileRead = m_core.store().load() == LoadOutcome::Loaded; });
    m_display->rebuild(
        [this](const std::function<void(NodeId, std::uint32_t)>& visit) {
            m_core.withTree([&](const DialogTree& tree) { tree.forEachNode(visit); });
        },
        m_core.withTree([](const DialogTree& tree) { return tree.count(); }));
    if (fileRead) {
        m_display->expandFirst();
    }
#if defined(__GLIBC__)
    // Reading a large tree leaves its file buffer and copies freed inside the heap, where the
    // allocator would keep them: give them back to the system.
    ::malloc_trim(0);
#endif
    guarded([&] {
        m_serverIpPanel->setText(QStringLiteral("Server ip: ") + QString::fromLocal8Bit(m_lookupAddress()));
    });
    m_clientsPanel->setText(QStringLiteral("Clients: 0"));
}

void TForm1::addLogLine(const std::string& text) {
    m_core.addLogLine(text);
}

void TForm1::Button1Click() {
    guarded([&] {
        if (Button1->text() == StartCaption) {
            m_core.start(static_cast<std::uint16_t>(SpinEdit1->value()));
            Button1->setText(StopCaption);
        } else if (stopWhilePainting()) {
            Button1->setText(StartCaption);
        } else {
            throw std::runtime_error("Terminate Thread Timeout");
        }
    });
}

bool TForm1::stopWhilePainting() {
    // The stop may wait 5 s for the connection threads. The window goes on painting and taking
    // the threads' reports meanwhile, shows that it is busy, and lets no click reach the button:
    // a click made during the wait is swallowed by the disabled button, not delivered afterwards.
    Button1->setEnabled(false);
    setCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        unsetCursor();
        Button1->setEnabled(true);
    });
    QEventLoop wait;
    bool stopped = false;
    std::exception_ptr failure;
    std::thread stopper([&] {
        try {
            stopped = m_core.stop();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    stopper.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return stopped;
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose(event);
}

void TForm1::FormClose(QCloseEvent* event) {
    if (m_core.isListening()) {
        addLogLine(": Please stop the server first!");
        event->ignore();
        return;
    }
    commitOpenEdit();
    // The slots are released with the core when the window goes.
    if (guarded([&] { m_core.store().saveChanges(); })) {
        event->accept();
    } else {
        event->ignore();
    }
}

int TForm1::endSession() {
    commitOpenEdit();
    return stopAndSave(m_core, std::cerr);
}

void TForm1::saveForSession() {
    commitOpenEdit();
    saveWhileServing(m_core, "session end");
}

void TForm1::commitOpenEdit() {
    m_editor->commitOpenEdit();
}

void TForm1::refreshtalklist() {
    m_talks->refreshtalklist();
}

void TForm1::SpinEdit2Change(int seconds) {
    m_core.setAnswerWait(seconds);
}

void TForm1::applyEvents(WindowEvents::Batch batch) {
    if (!batch.logLines.empty()) {
        Memo2->appendLines(batch.logLines);
    }
    if (batch.clientCount) {
        m_clientsPanel->setText(QStringLiteral("Clients: ") + QString::number(*batch.clientCount));
    }
    if (!batch.nodes.empty()) {
        m_display->addNodes(batch.nodes);
    }
    // An id is never given twice, so removals after all additions leave the same shape.
    for (const NodeId id : batch.removed) {
        m_display->removeNode(id);
    }
    if (!batch.nodes.empty() || !batch.removed.empty()) {
        m_learning->treeChanged();
    }
}

bool TForm1::guarded(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(QStringLiteral("Unknown error"));
    }
    return false;
}

void TForm1::showError(const QString& message) {
    if (m_reportError) {
        m_reportError(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Parleyvane"), message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
