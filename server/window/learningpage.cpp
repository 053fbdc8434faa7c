/*
 * Builds the Learning page's widgets at fixed positions, wires each one to a slot, and keeps them
 * in step with the core's LearningControls. Showing the page reads everything afresh and starts a
 * one-second timer that rereads only the switch, the rate and the ignored and blocked lists;
 * hiding the page stops it. The learned table is reset from the core on show and on each filter
 * change, and treeChanged extends it with newer nodes while the page is visible. Every slot runs
 * its work inside m_guard: it asks the operator through the prompter where it needs input, calls
 * the core, then rereads only the parts that call can change.
 */
#include "learningpage.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <chrono>
#include <stdexcept>

#include "chatserver.h"
#include "learnedmodel.h"
#include "operatorprompter.h"
#include "settingspinbox.h"
#include "treedisplay.h"
#include "windowcontrols.h"

namespace {

// How many unanswered questions the list shows, most asked first.
constexpr std::size_t UnansweredShown = 500;

// Text goes to the core in the local 8-bit encoding; QString::fromLocal8Bit undoes this where the
// page turns core bytes back into text, as Forget... does with a nickname.
std::string toBytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Core bytes reach the screen only through here; each list item keeps the raw bytes in
// Qt::UserRole as well, so its actions send back exactly what the core gave.
QString shown(const std::string& text) {
    return TreeDisplay::displayText(text);
}

// A label for a control, focusing it on its mnemonic. The control is read out by the label, or
// by the longer name given where the label's word alone would be vague in a screen reader's list
// of panes ("Ignored" what?).
void labelFor(QWidget* control, const QString& text, int left, int top, QWidget* parent,
              const QString& name = {}) {
    QLabel* const label = addLabel(text, left, top, parent);
    label->setBuddy(control);
    // Without a given name, the label's text less its colons is used, so "Learn rate:" is read as
    // "Learn rate".
    control->setAccessibleName(name.isEmpty() ? QString(text).remove(QLatin1Char(':')) : name);
}

// Says what a control holds or does where its name alone does not.
template <typename Control>
Control* described(Control* control, const QString& description) {
    control->setAccessibleDescription(description);
    return control;
}

QListWidget* addList(const QString& name, const QRect& geometry, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setGeometry(geometry);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// A button read out by its caption, and by what it acts on: the page has two Add and two Remove.
QPushButton* addDescribedButton(const QString& name, const QString& text, const QString& description,
                                const QRect& geometry, QWidget* parent) {
    return described(addButton(name, text, geometry, parent), description);
}

// "yyyy-MM-dd hh:mm", "yyyy-MM-dd hh:mm:ss" or "yyyy-MM-dd" (midnight), local time.
std::optional<LearningControls::Time> parseTime(const QString& text) {
    // Tried longest first, on the trimmed text. "yyyy-MM-dd hh:mm" fails the first format and
    // matches the second; a bare date matches only the last and means midnight. Text matching none
    // gives no time.
    for (const QString& format : {QStringLiteral("yyyy-MM-dd hh:mm:ss"), QStringLiteral("yyyy-MM-dd hh:mm"),
                                  QStringLiteral("yyyy-MM-dd")}) {
        const QDateTime time = QDateTime::fromString(text.trimmed(), format);
        if (time.isValid()) {
            // Whole seconds since the epoch become the core's Time.
            return LearningControls::Time(std::chrono::seconds(time.toSecsSinceEpoch()));
        }
    }
    return std::nullopt;
}

}  // namespace

LearningPage::LearningPage(ChatServer& core, std::shared_ptr<OperatorPrompter> prompter, HandlerGuard guard,
                           QWidget* parent)
    : QWidget(parent), m_core(core), m_prompter(std::move(prompter)), m_guard(std::move(guard)) {
    setObjectName(QStringLiteral("TabSheet3"));

    LearnBox = new QCheckBox(QStringLiteral("Learn from clients"), this);
    LearnBox->setObjectName(QStringLiteral("LearnBox"));
    LearnBox->setGeometry(4, 4, 138, 22);
    // Checked before toggled is connected below, so building the page sends nothing to the core;
    // the first refresh then shows the core's real setting.
    LearnBox->setChecked(true);
    LearnRateEdit = new SettingSpinBox(0, LearningPolicy::MaxLearnRate, 0, this);
    LearnRateEdit->setObjectName(QStringLiteral("LearnRateEdit"));
    LearnRateEdit->setGeometry(220, 4, 74, 22);
    // valueChanged comes only when a value is committed (Enter, the arrows, leaving the box), so
    // typing 120 sets the rate once and not to 1, then 12, then 120.
    LearnRateEdit->setKeyboardTracking(false);
    LearnRateEdit->setToolTip(QStringLiteral("Nodes one client may teach in a minute; 0 for no limit"));
    LearnRateEdit->setAccessibleDescription(LearnRateEdit->toolTip());
    labelFor(LearnRateEdit, QStringLiteral("Learn rate:"), 148, 8, this);
    TaughtByEdit = new QLineEdit(this);
    TaughtByEdit->setObjectName(QStringLiteral("TaughtByEdit"));
    TaughtByEdit->setGeometry(364, 4, 135, 22);
    TaughtByEdit->setPlaceholderText(QStringLiteral("any nickname"));
    TaughtByEdit->setAccessibleDescription(
        QStringLiteral("Shows only the nodes taught by this nickname; empty for all"));
    labelFor(TaughtByEdit, QStringLiteral("Taught by:"), 302, 8, this);

    LearnedView = new QTableView(this);
    LearnedView->setObjectName(QStringLiteral("LearnedView"));
    LearnedView->setAccessibleName(QStringLiteral("Learned nodes"));
    LearnedView->setAccessibleDescription(QStringLiteral(
        "Newest first: time, nickname, address, question or answer, and text; filtered by Taught by"));
    LearnedView->setGeometry(0, 30, 417, 130);
    LearnedView->setSelectionBehavior(QAbstractItemView::SelectRows);
    LearnedView->setSelectionMode(QAbstractItemView::SingleSelection);
    LearnedView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control instead of walking its cells.
    LearnedView->setTabKeyNavigation(false);
    LearnedView->setWordWrap(false);
    // The text column takes the width the others leave and elides; the tooltip shows the whole
    // text. Without a horizontal bar the view shows one row more.
    LearnedView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LearnedView->verticalHeader()->hide();
    // Every row has the same height, so the view never measures the rows it does not show.
    LearnedView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font's line height plus four pixels.
    LearnedView->verticalHeader()->setDefaultSectionSize(LearnedView->fontMetrics().height() + 4);
    // The model is given a lookup by node id into the core; each time it asks, it goes through
    // learning() afresh.
    m_learned = new LearnedModel([this](NodeId node) { return learning().learnedNode(node); }, this);
    LearnedView->setModel(m_learned);
    LearnedView->horizontalHeader()->setStretchLastSection(true);
    // Widths are set only after setModel, because the header's sections come from the model; the
    // text column is the last and stretches.
    LearnedView->setColumnWidth(LearnedModel::TimeColumn, 118);
    LearnedView->setColumnWidth(LearnedModel::NicknameColumn, 70);
    LearnedView->setColumnWidth(LearnedModel::AddressColumn, 70);
    LearnedView->setColumnWidth(LearnedModel::KindColumn, 56);
    ForgetButton =
        addDescribedButton(QStringLiteral("ForgetButton"), QStringLiteral("Forget..."),
                           QStringLiteral("Forgets what a nickname taught, after saying how many nodes"),
                           QRect(424, 30, 75, 25), this);
    RestoreButton =
        addDescribedButton(QStringLiteral("RestoreButton"), QStringLiteral("Restore..."),
                           QStringLiteral("Puts forgotten nodes back from the file a forget wrote"),
                           QRect(424, 62, 75, 25), this);

    IgnoredList = addList(QStringLiteral("IgnoredList"), QRect(0, 182, 132, 90), this);
    labelFor(IgnoredList, QStringLiteral("Ignored:"), 0, 166, this, QStringLiteral("Ignored nicknames"));
    IgnoredList->setAccessibleDescription(QStringLiteral(
        "Clients the bot answers but never learns from, each until the time shown or for good"));
    IgnoreAddButton = addDescribedButton(QStringLiteral("IgnoreAddButton"), QStringLiteral("Add"),
                                         QStringLiteral("Ignores a nickname"), QRect(0, 278, 64, 25), this);
    IgnoreRemoveButton = addDescribedButton(QStringLiteral("IgnoreRemoveButton"), QStringLiteral("Remove"),
                                            QStringLiteral("Stops ignoring the selected nickname"),
                                            QRect(68, 278, 64, 25), this);
    BlockedList = addList(QStringLiteral("BlockedList"), QRect(140, 182, 132, 90), this);
    labelFor(BlockedList, QStringLiteral("Blocked:"), 140, 166, this, QStringLiteral("Blocked words"));
    BlockedList->setAccessibleDescription(QStringLiteral(
        "Words and phrases: a line holding one is not learned, an answer holding one is not said"));
    BlockAddButton =
        addDescribedButton(QStringLiteral("BlockAddButton"), QStringLiteral("Add"),
                           QStringLiteral("Blocks a word or phrase"), QRect(140, 278, 64, 25), this);
    BlockRemoveButton = addDescribedButton(QStringLiteral("BlockRemoveButton"), QStringLiteral("Remove"),
                                           QStringLiteral("Unblocks the selected word or phrase"),
                                           QRect(208, 278, 64, 25), this);
    UnansweredList = addList(QStringLiteral("UnansweredList"), QRect(280, 182, 219, 90), this);
    labelFor(UnansweredList, QStringLiteral("Unanswered:"), 280, 166, this,
             QStringLiteral("Unanswered questions"));
    UnansweredList->setAccessibleDescription(
        QStringLiteral("Questions without an answer, most asked first, each with how often it was asked"));
    AnswerButton = addDescribedButton(QStringLiteral("AnswerButton"), QStringLiteral("Answer..."),
                                      QStringLiteral("Teaches an answer to the selected question"),
                                      QRect(280, 278, 75, 25), this);
    LearnBox->setAccessibleName(LearnBox->text());
    LearnBox->setAccessibleDescription(
        QStringLiteral("Off, the bot still answers and passes questions on, but adds no node"));

    // Tab reads the page as it is laid out: the top row, the learned list with its buttons, then
    // each of the three lists followed by its own buttons, left to right.
    QWidget* const order[] = {LearnBox,           LearnRateEdit, TaughtByEdit,   LearnedView,
                              ForgetButton,       RestoreButton, IgnoredList,    IgnoreAddButton,
                              IgnoreRemoveButton, BlockedList,   BlockAddButton, BlockRemoveButton,
                              UnansweredList,     AnswerButton};
    // Each widget is linked to the one before it: fourteen widgets, so thirteen links.
    for (std::size_t next = 1; next < std::size(order); ++next) {
        QWidget::setTabOrder(order[next - 1], order[next]);
    }

    connect(LearnBox, &QCheckBox::toggled, this, &LearningPage::learnToggled);
    connect(LearnRateEdit, &QSpinBox::valueChanged, this, &LearningPage::learnRateChanged);
    connect(TaughtByEdit, &QLineEdit::textChanged, this, &LearningPage::filterChanged);
    connect(ForgetButton, &QPushButton::clicked, this, &LearningPage::forgetClicked);
    connect(RestoreButton, &QPushButton::clicked, this, &LearningPage::restoreClicked);
    connect(IgnoreAddButton, &QPushButton::clicked, this, &LearningPage::ignoreAddClicked);
    connect(IgnoreRemoveButton, &QPushButton::clicked, this, &LearningPage::ignoreRemoveClicked);
    connect(BlockAddButton, &QPushButton::clicked, this, &LearningPage::blockAddClicked);
    connect(BlockRemoveButton, &QPushButton::clicked, this, &LearningPage::blockRemoveClicked);
    connect(AnswerButton, &QPushButton::clicked, this, &LearningPage::answerClicked);
    // Started only in showEvent and stopped in hideEvent. Each tick rereads the controls, but not
    // the learned table or the unanswered list.
    m_follow.setInterval(1000);
    connect(&m_follow, &QTimer::timeout, this, [this] { m_guard([&] { refreshControls(); }); });
}

LearningControls& LearningPage::learning() {
    // Every call to the core's learning controls goes through here.
    return m_core.learning();
}

QString LearningPage::teacherNote(const LearningControls::LearnedNode& node) {
    QString note = QStringLiteral("Taught by ") + shown(node.nickname);
    // With no address the bracket is left out: "Taught by X on <time>" instead of "Taught by X
    // (address) on <time>". The nickname goes through shown(), but the address is read as UTF-8.
    if (!node.address.empty()) {
        note += QStringLiteral(" (") + QString::fromStdString(node.address) + QLatin1Char(')');
    }
    return note + QStringLiteral(" on ") + LearnedModel::timeText(node.time);
}

void LearningPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The full refresh comes before the timer starts, so the first tick finds the lists already
    // current and rebuilds nothing.
    m_guard([&] { refresh(); });
    m_follow.start();
}

void LearningPage::hideEvent(QHideEvent* event) {
    // Stopped before the base handler, so no tick rereads a hidden page.
    m_follow.stop();
    QWidget::hideEvent(event);
}

void LearningPage::refresh() {
    refreshControls();
    // The learned table is always rebuilt in full; the other parts are compared with what is shown
    // first.
    refreshLearned();
    refreshUnanswered();
}

void LearningPage::treeChanged() {
    // While hidden nothing is read: showEvent resets the table in full when the page comes back,
    // which covers any change made in between.
    if (!isVisible()) {
        return;
    }
    // Only nodes after the model's newest one are asked for, matching the current filter, and they
    // are added to the rows already shown.
    m_guard([&] { m_learned->addNewest(learning().learnedNodes(filter(), m_learned->newest())); });
}

std::string LearningPage::filter() const {
    // Trimmed, so spaces around a nickname do not change the filter; an empty box asks for every
    // node, as the box's description tells the operator.
    return toBytes(TaughtByEdit->text().trimmed());
}

void LearningPage::refreshControls() {
    {
        // The blocker stops setChecked from emitting toggled. Without it, learnToggled would send
        // the same value straight back to the core.
        const QSignalBlocker quiet(LearnBox);
        LearnBox->setChecked(learning().learning());
    }
    // Left alone while it has focus, so a tick does not overwrite a value the operator is still
    // typing and has not yet committed.
    if (!LearnRateEdit->hasFocus()) {
        const QSignalBlocker quiet(LearnRateEdit);
        LearnRateEdit->setValue(learning().learnRate());
    }
    std::vector<LearningControls::IgnoredNickname> ignored = learning().ignored();
    // Rebuilt only when the core's list differs from the one last shown. A tick with nothing new
    // therefore keeps the operator's selection.
    if (ignored != m_shownIgnored) {
        IgnoredList->clear();
        for (const LearningControls::IgnoredNickname& entry : ignored) {
            QString text = shown(entry.nickname);
            if (entry.until) {
                // A timed ignore reads "name (until <time>)"; one for good shows the name alone.
                text += QStringLiteral(" (until ") + LearnedModel::timeText(*entry.until) + QLatin1Char(')');
            }
            auto* item = new QListWidgetItem(text, IgnoredList);
            // Remove sends these raw bytes, not the shown text with its "until" part.
            item->setData(Qt::UserRole, QByteArray::fromStdString(entry.nickname));
        }
        m_shownIgnored = std::move(ignored);
    }
    std::vector<std::string> blocked = learning().blocked();
    if (blocked != m_shownBlocked) {
        BlockedList->clear();
        for (const std::string& entry : blocked) {
            auto* item = new QListWidgetItem(shown(entry), BlockedList);
            item->setData(Qt::UserRole, QByteArray::fromStdString(entry));
        }
        m_shownBlocked = std::move(blocked);
    }
}

void LearningPage::refreshLearned() {
    // Reads the whole filtered list again, where treeChanged only adds to it.
    m_learned->reset(learning().learnedNodes(filter()));
}

void LearningPage::refreshUnanswered() {
    // At most UnansweredShown, 500, questions are asked for.
    std::vector<LearningControls::UnansweredQuestion> unanswered = learning().unanswered(UnansweredShown);
    // If the list is the same as the one shown, nothing is touched, so the selection survives the
    // refresh.
    if (unanswered == m_shownUnanswered) {
        return;
    }
    UnansweredList->clear();
    for (const LearningControls::UnansweredQuestion& entry : unanswered) {
        auto* item = new QListWidgetItem(
            shown(entry.question) + QStringLiteral(" (") + QString::number(entry.asked) + QLatin1Char(')'),
            UnansweredList);
        item->setData(Qt::UserRole, QByteArray::fromStdString(entry.question));
        // Read out in words rather than as a number in brackets.
        item->setData(
            Qt::AccessibleTextRole,
            shown(entry.question) + (entry.asked == 1 ? QStringLiteral(", asked once")
                                                      : QStringLiteral(", asked %1 times").arg(entry.asked)));
        // The tooltip needs the last-asked time; without one the item gets no tooltip.
        if (entry.lastAsked) {
            item->setToolTip(QStringLiteral("Asked %1 times, last on %2")
                                 .arg(entry.asked)
                                 .arg(LearnedModel::timeText(*entry.lastAsked)));
        }
    }
    m_shownUnanswered = std::move(unanswered);
}

void LearningPage::learnToggled(bool on) {
    // Reached only from the operator's own clicks, because refreshControls sets the box under a
    // QSignalBlocker.
    m_guard([&] { learning().setLearning(on); });
}

void LearningPage::learnRateChanged(int nodesPerMinute) {
    // Called only for committed values, since keyboard tracking is off; the timer's updates are
    // blocked and never reach here.
    m_guard([&] { learning().setLearnRate(nodesPerMinute); });
}

void LearningPage::filterChanged() {
    // Connected to textChanged, so each keystroke in Taught by reads the learned list again.
    m_guard([&] { refreshLearned(); });
}

// Forget...: whose nodes, since when, how many, and only then.
void LearningPage::forgetClicked() {
    m_guard([&] {
        // The prompt starts with the filter's nickname or, when the filter is empty, with the
        // nickname of the selected learned row.
        QString initial = TaughtByEdit->text().trimmed();
        const QModelIndexList selected = LearnedView->selectionModel()->selectedRows();
        if (initial.isEmpty() && !selected.isEmpty()) {
            // A selected row the model cannot resolve leaves the prompt empty.
            if (const auto row = m_learned->rowAt(selected.first().row())) {
                initial = QString::fromLocal8Bit(row->nickname.c_str());
            }
        }
        const QString nickname =
            m_prompter
                ->inputQuery(QStringLiteral("Forget"), QStringLiteral("Forget the nodes taught by:"), initial)
                .trimmed();
        // An empty or blank nickname ends the action with nothing changed.
        if (nickname.isEmpty()) {
            return;
        }
        const QString sinceText = m_prompter->inputQuery(
            QStringLiteral("Forget"),
            QStringLiteral("Only those taught since (yyyy-MM-dd hh:mm; empty for all):"), QString());
        std::optional<LearningControls::Time> since;
        // Left empty, no since is sent and every node taught by the nickname counts.
        if (!sinceText.trimmed().isEmpty()) {
            since = parseTime(sinceText);
            if (!since) {
                // Text that matches no format ends the action through m_guard before anything is
                // forgotten.
                throw std::invalid_argument("\"" + toBytes(sinceText) +
                                            "\" is not a time such as 2024-05-01 14:30.");
            }
        }
        const std::string who = toBytes(nickname);
        // Called with true, the core gives the count the question shows. The confirmed call below
        // repeats the same nickname and time.
        const std::size_t count = learning().forget(who, since, true).removed;
        // With nothing to forget, the operator gets a log line instead of a question.
        if (count == 0) {
            m_core.addLogLine(": No node taught by " + who + " to forget");
            return;
        }
        // A count of 1 gives "Forget 1 node taught by X?" and a count of 5 gives "Forget 5 nodes
        // taught by X?". X is the nickname as typed.
        const QString question = QStringLiteral("Forget %1 %2 taught by %3?")
                                     .arg(count)
                                     .arg(count == 1 ? QStringLiteral("node") : QStringLiteral("nodes"))
                                     .arg(nickname);
        if (!m_prompter->confirm(QStringLiteral("Confirm"), question)) {
            return;
        }
        // The file named by this confirmed call is kept for Restore...; an empty name leaves the
        // previous file in place.
        const LearningControls::ForgetResult result = learning().forget(who, since);
        if (!result.file.empty()) {
            m_lastForgotten = QString::fromLocal8Bit(result.file.c_str());
        }
        // Every part of the page is read again.
        refresh();
    });
}

void LearningPage::restoreClicked() {
    m_guard([&] {
        // Starts at the last file a forget wrote; before any forget, at the folder holding the
        // core's store file.
        const QString folder =
            m_lastForgotten.isEmpty()
                ? QFileInfo(QString::fromLocal8Bit(m_core.store().path().c_str())).absolutePath()
                : m_lastForgotten;
        const QString file = m_prompter->chooseFile(QStringLiteral("Restore"), folder,
                                                    QStringLiteral("Forgotten nodes (forgotten-*.dlg)"));
        // A blank choice ends the action with nothing restored.
        if (file.trimmed().isEmpty()) {
            return;
        }
        // The trimmed path is sent in the local 8-bit encoding, like every other text the page
        // sends to the core.
        learning().restore(toBytes(file.trimmed()));
        refresh();
    });
}

void LearningPage::ignoreAddClicked() {
    m_guard([&] {
        const QString nickname =
            m_prompter->inputQuery(QStringLiteral("Ignore"), QStringLiteral("Nickname to ignore:"), QString())
                .trimmed();
        if (nickname.isEmpty()) {
            return;
        }
        const QString minutes =
            m_prompter
                ->inputQuery(QStringLiteral("Ignore"),
                             QStringLiteral("Minutes to ignore it (empty for good):"), QString())
                .trimmed();
        std::optional<std::chrono::seconds> duration;
        if (!minutes.isEmpty()) {
            bool number = false;
            const int value = minutes.toInt(&number);
            // Only a whole positive number is taken: "0", "-5" and "ten" all end the action, while
            // "15" ignores the nickname for 15 minutes, or 900 seconds.
            if (!number || value <= 0) {
                throw std::invalid_argument("\"" + toBytes(minutes) + "\" is not a number of minutes.");
            }
            duration = std::chrono::minutes(value);
        }
        // With no duration, the nickname is ignored for good.
        learning().ignore(toBytes(nickname), duration);
        // Only the ignored list can change here, so only the controls are read again.
        refreshControls();
    });
}

void LearningPage::ignoreRemoveClicked() {
    m_guard([&] {
        const QList<QListWidgetItem*> selected = IgnoredList->selectedItems();
        if (selected.isEmpty()) {
            return;
        }
        // The list allows one selection; the item's stored bytes name the nickname exactly as the
        // core holds it.
        learning().unignore(selected.first()->data(Qt::UserRole).toByteArray().toStdString());
        refreshControls();
    });
}

void LearningPage::blockAddClicked() {
    m_guard([&] {
        const QString entry = m_prompter->inputQuery(QStringLiteral("Block"),
                                                     QStringLiteral("Word or phrase to block:"), QString());
        // A blank entry is refused, but a real one goes as typed, including any spaces around it.
        if (entry.trimmed().isEmpty()) {
            return;
        }
        // Sent as a one-element list.
        learning().block({toBytes(entry)});
        refreshControls();
    });
}

void LearningPage::blockRemoveClicked() {
    m_guard([&] {
        const QList<QListWidgetItem*> selected = BlockedList->selectedItems();
        if (selected.isEmpty()) {
            return;
        }
        learning().unblock({selected.first()->data(Qt::UserRole).toByteArray().toStdString()});
        refreshControls();
    });
}

void LearningPage::answerClicked() {
    m_guard([&] {
        const QList<QListWidgetItem*> selected = UnansweredList->selectedItems();
        if (selected.isEmpty()) {
            return;
        }
        // The question goes back in the core's own bytes from UserRole, not as the shown text.
        const std::string question = selected.first()->data(Qt::UserRole).toByteArray().toStdString();
        const QString text = m_prompter->inputQuery(
            QStringLiteral("Answer"), QStringLiteral("Answer to \"") + shown(question) + "\":", QString());
        if (text.trimmed().isEmpty()) {
            return;
        }
        // False from the core means the question is no longer in the tree; the runtime_error ends
        // the action through m_guard.
        if (!learning().answer(question, toBytes(text))) {
            throw std::runtime_error("The question \"" + question + "\" is no longer in the tree.");
        }
        // Answering touches the unanswered questions and the learned nodes, so only those two are
        // read again.
        refreshUnanswered();
        refreshLearned();
    });
}
