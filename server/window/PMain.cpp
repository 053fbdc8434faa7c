#include "PMain.h"

#include <malloc.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "chatlines.h"
#include "dialogeditor.h"
#include "dialogfile.h"
#include "dialogprompter.h"
#include "hostaddress.h"
#include "serverexit.h"
#include "settingspinbox.h"
#include "threadpriority.h"
#include "treedisplay.h"
#include "treefinder.h"
#include "treesearch.h"
#include "windowfont.h"

namespace {

const QString StartCaption = QStringLiteral("Start");
const QString StopCaption = QStringLiteral("Stop");
const QString SettingsOrganization = QStringLiteral("Parleyvane");
const QString SettingsApplication = QStringLiteral("Parleyvane");
const QString PortKey = QStringLiteral("port");
const QString AnswerWaitKey = QStringLiteral("answerWait");

// Operator input back to the bytes the tree stores.
std::string toBytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

std::optional<std::size_t> indexIn(const DialogTree& tree, std::optional<NodeId> id) {
    return id ? tree.indexOf(*id) : std::nullopt;
}

QLabel* addLabel(const QString& text, int left, int top, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* addButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

}  // namespace

TForm1::TForm1(ServerWindowOptions options, QWidget* parent)
    : QWidget(parent),
      m_dialogPath(options.dialogPath.empty() ? dialogFilePath() : std::move(options.dialogPath)),
      m_reportError(std::move(options.reportError)),
      m_prompter(std::move(options.prompter)),
      m_lookupAddress(options.lookupAddress ? std::move(options.lookupAddress) : localIpv4Address),
      m_events(this, [this](WindowEvents::Batch batch) { applyEvents(std::move(batch)); }),
      m_core(m_events, clockSeed()) {
    // The core has started its thread starter at normal priority; from now on the window thread
    // gives way to the connection threads whenever both are ready to run.
    threadpriority::lowerCallingThread();
    if (!m_prompter) {
        m_prompter = std::make_shared<DialogPrompter>(this);
    }
    buildControls();
    m_display = std::make_unique<TreeDisplay>(
        TreeView1, [this](NodeId id) { return nodeText(id); },
        [this](NodeId id, std::string typed) {
            // Called from the view's editor inside the event loop: a failure goes to the error box.
            std::optional<std::string> stored;
            guarded([&] { stored = storeNodeText(id, std::move(typed)); });
            return stored;
        });
    restoreSettings(options.port, options.answerWait);
    m_core.setAnswerWait(SpinEdit2->value());
    m_core.setPerAddressLimit(options.perAddress);
    FormCreate();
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

    auto* snippets = new QWidget;
    snippets->setObjectName(QStringLiteral("TabSheet1"));
    TreeView1 = new QTreeView(snippets);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setGeometry(0, 0, 417, 305);
    TreeView1->setIndentation(19);
    TreeView1->setHeaderHidden(true);
    TreeView1->setSortingEnabled(false);
    TreeView1->setUniformRowHeights(true);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
    Button2 = addButton(QStringLiteral("Button2"), QStringLiteral("Add..."), QRect(424, 8, 75, 25), snippets);
    Button3 =
        addButton(QStringLiteral("Button3"), QStringLiteral("Delete"), QRect(424, 40, 75, 25), snippets);
    Button4 =
        addButton(QStringLiteral("Button4"), QStringLiteral("Modify"), QRect(424, 72, 75, 25), snippets);
    PageControl1->addTab(snippets, QStringLiteral("Dialog snippets"));
    new TreeFinder(snippets, TreeView1,
                   [this](const QString& text, SearchDirection direction) { findInTree(text, direction); });
    // Keys for the buttons beside the tree, while the tree has the focus (not its in-place editor).
    new QShortcut(QKeySequence(Qt::Key_Delete), TreeView1, this, &TForm1::Button3Click, Qt::WidgetShortcut);
    new QShortcut(QKeySequence(Qt::Key_Insert), TreeView1, this, &TForm1::Button2Click, Qt::WidgetShortcut);

    auto* talks = new QWidget;
    talks->setObjectName(QStringLiteral("TabSheet2"));
    ListBox1 = new QListWidget(talks);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, 0, 137, 273);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    addLabel(QStringLiteral("History:"), 144, 0, talks);
    Memo1 = new QPlainTextEdit(talks);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(144, 16, 353, 257);
    Memo1->setReadOnly(true);
    Button6 = addButton(QStringLiteral("Button6"), QStringLiteral("Refresh"), QRect(0, 280, 137, 25), talks);
    Button5 = addButton(QStringLiteral("Button5"), QStringLiteral("Kick"), QRect(424, 280, 75, 25), talks);
    PageControl1->addTab(talks, QStringLiteral("Talks"));
    PageControl1->setCurrentIndex(0);

    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setGeometry(0, 384, 513, 113);
    Memo2->setReadOnly(true);
    // The log only grows: no undo history for every line appended.
    Memo2->setUndoRedoEnabled(false);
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
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    // A click or an arrow key that moves the selection shows that history once; a click on the
    // entry already selected shows it again (its press changed nothing, so only the click reports).
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        m_talkPressSelected = true;
        ListBox1Click();
    });
    ListBox1->viewport()->installEventFilter(this);
    connect(ListBox1, &QListWidget::itemClicked, this, [this] {
        if (!m_talkPressSelected) {
            ListBox1Click();
        }
    });
    connect(SpinEdit2, &QSpinBox::valueChanged, this, &TForm1::SpinEdit2Change);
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

// One step of the find under the tree: the next (or previous) node after the selected one, in
// tree order and wrapping round, whose text contains the typed text, searched in the core's arrays.
void TForm1::findInTree(const QString& text, SearchDirection direction) {
    guarded([&] {
        // Learned nodes are shown before one of them can be selected.
        m_events.flush();
        const std::optional<NodeId> selected = m_display->selectedNode();
        const std::string needle = toBytes(text);
        const std::optional<NodeId> found =
            m_core.withTree([&](const DialogTree& tree) -> std::optional<NodeId> {
                const std::optional<std::size_t> index =
                    findNode(tree, indexIn(tree, selected), needle, direction);
                return index ? std::optional<NodeId>(tree.id(*index)) : std::nullopt;
            });
        if (found) {
            m_display->selectNode(*found);
        }
    });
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

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        m_talkPressSelected = false;
    }
    return QWidget::eventFilter(watched, event);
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
    // An open editor is the widget the view shows on the item being edited.
    QWidget* const editor = TreeView1->indexWidget(TreeView1->currentIndex());
    if (editor == nullptr) {
        return;
    }
    // What the delegate does when the operator presses Enter: store the text, close the editor.
    QAbstractItemDelegate* const delegate = TreeView1->itemDelegateForIndex(TreeView1->currentIndex());
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
}

void TForm1::SpinEdit2Change(int seconds) {
    m_core.setAnswerWait(seconds);
}

// Add: a question under a top-level node, an answer under a question.
void TForm1::Button2Click() {
    guarded([&] {
        const std::optional<NodeId> selected = m_display->selectedNode();
        const AddCheck check =
            m_core.withTree([&](const DialogTree& tree) { return checkAdd(tree, indexIn(tree, selected)); });
        if (check != AddCheck::Ok) {
            addLogLine(std::string(addRefusalText(check)));
            finishEditorCommand();
            return;
        }
        const QString text = m_prompter->inputQuery(QStringLiteral("New sentence"),
                                                    QStringLiteral("Please enter a new sentence"), QString());
        if (isBlankInput(toBytes(text))) {
            return;
        }
        // The box was open without the lock: find the selected node again by its id.
        const std::optional<WindowEvents::AddedNode> added =
            m_core.withTree([&](DialogTree& tree) -> std::optional<WindowEvents::AddedNode> {
                const std::optional<std::size_t> parent = indexIn(tree, selected);
                if (!parent) {
                    return std::nullopt;
                }
                const std::size_t index = tree.appendChild(*parent, toBytes(text));
                return WindowEvents::AddedNode{tree.id(index), *selected};
            });
        // Nodes learned meanwhile come first, then this one (shown once, whether or not the core's
        // report of it has arrived yet).
        m_events.flush();
        if (added) {
            m_display->addNode(added->id, added->parent);
        }
        m_display->expandFirst();
    });
}

// Delete: the selected node and its subtree, unless it is the first child of its parent.
void TForm1::Button3Click() {
    guarded([&] {
        const std::optional<NodeId> selected = m_display->selectedNode();
        const bool allowed =
            m_core.withTree([&](const DialogTree& tree) { return canDelete(tree, indexIn(tree, selected)); });
        if (allowed &&
            m_prompter->confirm(QStringLiteral("Confirm"),
                                QStringLiteral("Do you really want to delete the selected sentence(s)?"))) {
            m_core.withTree([&](DialogTree& tree) {
                if (const std::optional<std::size_t> index = indexIn(tree, selected)) {
                    tree.remove(*index);
                }
            });
            m_display->removeNode(*selected);
        }
        finishEditorCommand();
    });
}

// Modify: a new text for a node below the top level.
void TForm1::Button4Click() {
    guarded([&] {
        const std::optional<NodeId> selected = m_display->selectedNode();
        const std::optional<std::string> current =
            m_core.withTree([&](const DialogTree& tree) -> std::optional<std::string> {
                const std::optional<std::size_t> index = indexIn(tree, selected);
                if (!canModify(tree, index)) {
                    return std::nullopt;
                }
                return std::string(tree.text(*index));
            });
        if (current) {
            const QString initial = TreeDisplay::displayText(*current);
            const QString typed = m_prompter->inputQuery(
                QStringLiteral("Modify"), QStringLiteral("Please enter the modified sentence"), initial);
            if (isBlankInput(toBytes(typed))) {
                return;
            }
            // An unchanged text (Cancel gives the opening text back) keeps the stored bytes as they
            // are: bytes the locale cannot show would not survive the round trip through the box.
            if (typed != initial) {
                if (storeNodeText(*selected, toBytes(typed))) {
                    m_display->showText(*selected);
                }
            }
        }
        finishEditorCommand();
    });
}

std::optional<std::string> TForm1::nodeText(NodeId id) {
    return m_core.withTree([&](const DialogTree& tree) -> std::optional<std::string> {
        const std::optional<std::string_view> text = tree.textOf(id);
        return text ? std::optional<std::string>(*text) : std::nullopt;
    });
}

// Modify and in-place editing: the typed text replaces the node's text at any level.
std::optional<std::string> TForm1::storeNodeText(NodeId id, std::string typed) {
    return m_core.withTree([&](DialogTree& tree) -> std::optional<std::string> {
        const std::optional<std::size_t> index = tree.indexOf(id);
        if (!index) {
            return std::nullopt;
        }
        tree.setText(*index, std::move(typed));
        return std::string(tree.text(*index));
    });
}

void TForm1::finishEditorCommand() {
    m_events.flush();
    m_display->expandFirst();
}

void TForm1::Button6Click() {
    guarded([&] { refreshtalklist(); });
}

void TForm1::refreshtalklist() {
    const std::vector<std::string> nicknames = m_core.nicknames();
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(nicknames.size()));
    for (const std::string& nickname : nicknames) {
        entries.append(TreeDisplay::displayText(nickname));
    }
    ListBox1->clear();
    ListBox1->addItems(entries);
}

void TForm1::ListBox1Click() {
    guarded([&] {
        const std::optional<int> slot = selectedTalk();
        if (!slot) {
            return;
        }
        const std::vector<std::string> lines = m_core.history(*slot);
        QStringList shown;
        shown.reserve(static_cast<qsizetype>(lines.size()));
        for (const std::string& line : lines) {
            shown.append(TreeDisplay::displayText(line));
        }
        Memo1->setPlainText(shown.join(QLatin1Char('\n')));
    });
}

// Kick: the kick line to the selected slot's client; a free slot or no selection does nothing.
void TForm1::Button5Click() {
    guarded([&] {
        const std::optional<int> slot = selectedTalk();
        if (!slot) {
            return;
        }
        // connectionOf copies the reference under the lock; the write happens without it, and
        // never waits on the peer: a client whose socket cannot take the line at once is hung up
        // instead.
        const std::shared_ptr<LineConnection> connection = m_core.connectionOf(*slot);
        if (connection && !connection->TryWriteLine(std::string(chatlines::KickLine))) {
            connection->HangUp();
        }
    });
}

std::optional<int> TForm1::selectedTalk() const {
    for (int row = 0; row < ListBox1->count(); ++row) {
        if (ListBox1->item(row)->isSelected()) {
            return row;
        }
    }
    return std::nullopt;
}

void TForm1::applyEvents(WindowEvents::Batch batch) {
    if (!batch.logLines.empty()) {
        QStringList shown;
        shown.reserve(static_cast<qsizetype>(batch.logLines.size()));
        for (const std::string& line : batch.logLines) {
            shown.append(TreeDisplay::displayText(line));
        }
        Memo2->appendPlainText(shown.join(QLatin1Char('\n')));
    }
    if (batch.clientCount) {
        m_clientsPanel->setText(QStringLiteral("Clients: ") + QString::number(*batch.clientCount));
    }
    if (!batch.nodes.empty()) {
        m_display->addNodes(batch.nodes);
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
