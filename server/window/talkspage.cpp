#include "talkspage.h"

#include <QEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "chatserver.h"
#include "treedisplay.h"
#include "windowcontrols.h"

TalksPage::TalksPage(ChatServer& core, HandlerGuard guard, QWidget* parent)
    : QWidget(parent), m_core(core), m_guard(std::move(guard)) {
    setObjectName(QStringLiteral("TabSheet2"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, 0, 137, 273);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    addLabel(QStringLiteral("History:"), 144, 0, this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(144, 16, 353, 257);
    Memo1->setReadOnly(true);
    Button6 = addButton(QStringLiteral("Button6"), QStringLiteral("Refresh"), QRect(0, 280, 137, 25), this);
    IgnoreButton =
        addButton(QStringLiteral("IgnoreButton"), QStringLiteral("Ignore"), QRect(344, 280, 75, 25), this);
    IgnoreButton->setAccessibleDescription(
        QStringLiteral("Stops learning from the selected client's nickname and passing its lines on"));
    Button5 = addButton(QStringLiteral("Button5"), QStringLiteral("Kick"), QRect(424, 280, 75, 25), this);

    connect(Button5, &QPushButton::clicked, this, &TalksPage::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TalksPage::Button6Click);
    connect(IgnoreButton, &QPushButton::clicked, this, &TalksPage::ignoreClicked);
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
}

bool TalksPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        m_talkPressSelected = false;
    }
    return QWidget::eventFilter(watched, event);
}

void TalksPage::Button6Click() {
    m_guard([&] { refreshtalklist(); });
}

void TalksPage::refreshtalklist() {
    const std::vector<std::string> nicknames = m_core.nicknames();
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(nicknames.size()));
    for (const std::string& nickname : nicknames) {
        entries.append(TreeDisplay::displayText(nickname));
    }
    ListBox1->clear();
    ListBox1->addItems(entries);
    // An empty entry is read out as what it is rather than as silence.
    for (int row = 0; row < ListBox1->count(); ++row) {
        QListWidgetItem* const item = ListBox1->item(row);
        item->setData(Qt::AccessibleTextRole,
                      item->text().isEmpty() ? QStringLiteral("no nickname") : item->text());
    }
}

void TalksPage::ListBox1Click() {
    m_guard([&] {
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
void TalksPage::Button5Click() {
    m_guard([&] {
        const std::optional<int> slot = selectedTalk();
        if (!slot) {
            return;
        }
        // The core writes without its lock, and never waits on the peer: a client whose socket
        // cannot take the line at once is hung up instead. A free slot gets nothing.
        m_core.kickSlot(*slot);
    });
}

// Ignore: the selected slot's nickname is ignored for good (the Learning page lifts it); a free
// slot or no selection does nothing.
void TalksPage::ignoreClicked() {
    m_guard([&] {
        const std::optional<int> slot = selectedTalk();
        if (!slot) {
            return;
        }
        const std::string nickname = m_core.nicknames().at(static_cast<std::size_t>(*slot));
        if (!nickname.empty()) {
            m_core.learning().ignore(nickname);
        }
    });
}

std::optional<int> TalksPage::selectedTalk() const {
    for (int row = 0; row < ListBox1->count(); ++row) {
        if (ListBox1->item(row)->isSelected()) {
            return row;
        }
    }
    return std::nullopt;
}
