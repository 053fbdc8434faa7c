#include "editorpage.h"

#include <QAbstractItemDelegate>
#include <QPushButton>
#include <QShortcut>
#include <chrono>
#include <thread>

#include "chatserver.h"
#include "dialogeditor.h"
#include "dialogtreeview.h"
#include "learningpage.h"
#include "operatorprompter.h"
#include "treedisplay.h"
#include "treefinder.h"
#include "windowcontrols.h"
#include "windowevents.h"

namespace {

// Operator input back to the bytes the tree stores.
std::string toBytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

std::optional<std::size_t> indexIn(const DialogTree& tree, std::optional<NodeId> id) {
    return id ? tree.indexOf(*id) : std::nullopt;
}

}  // namespace

EditorPage::EditorPage(ChatServer& core, WindowEvents& events, std::shared_ptr<OperatorPrompter> prompter,
                       HandlerGuard guard, QWidget* parent)
    : QWidget(parent),
      m_core(core),
      m_events(events),
      m_prompter(std::move(prompter)),
      m_guard(std::move(guard)) {
    setObjectName(QStringLiteral("TabSheet1"));
    // A tree view of its own, whose work follows the rows on screen, not the size of the tree.
    TreeView1 = new DialogTreeView(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setGeometry(0, 0, 417, 305);
    TreeView1->setIndentation(19);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
    Button2 = addButton(QStringLiteral("Button2"), QStringLiteral("Add..."), QRect(424, 8, 75, 25), this);
    Button3 = addButton(QStringLiteral("Button3"), QStringLiteral("Delete"), QRect(424, 40, 75, 25), this);
    Button4 = addButton(QStringLiteral("Button4"), QStringLiteral("Modify"), QRect(424, 72, 75, 25), this);
    new TreeFinder(this, TreeView1,
                   [this](const QString& text, SearchDirection direction) { findInTree(text, direction); });
    // Keys for the buttons beside the tree, while the tree has the focus (not its in-place editor).
    new QShortcut(QKeySequence(Qt::Key_Delete), TreeView1, this, &EditorPage::Button3Click,
                  Qt::WidgetShortcut);
    new QShortcut(QKeySequence(Qt::Key_Insert), TreeView1, this, &EditorPage::Button2Click,
                  Qt::WidgetShortcut);

    m_display = std::make_unique<TreeDisplay>(
        TreeView1, [this](NodeId id) { return nodeText(id); },
        [this](NodeId id, std::string typed) {
            // Called from the view's editor inside the event loop: a failure goes to the error box.
            std::optional<std::string> stored;
            m_guard([&] { stored = storeNodeText(id, std::move(typed)); });
            return stored;
        });

    // The rows on screen read their texts under one hold of the lock, not one each: while
    // clients chat flat out, each hold can wait behind many turns.
    m_display->model()->setTextsReader([this](const std::vector<NodeId>& ids) {
        return m_core.withTree([&](const DialogTree& tree) {
            std::vector<std::optional<std::string>> texts;
            texts.reserve(ids.size());
            for (const NodeId id : ids) {
                const std::optional<std::string_view> text = tree.textOf(id);
                texts.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
            }
            return texts;
        });
    });

    // The tooltip of a learned node says who taught it.
    m_display->model()->setNoteReader([this](NodeId id) {
        const std::optional<LearningControls::LearnedNode> learned = m_core.learning().learnedNode(id);
        return learned ? LearningPage::teacherNote(*learned) : QString();
    });

    connect(Button2, &QPushButton::clicked, this, &EditorPage::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &EditorPage::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &EditorPage::Button4Click);
}

EditorPage::~EditorPage() = default;

void EditorPage::findInTree(const QString& text, SearchDirection direction) {
    m_guard([&] {
        // The lock is taken for one piece of the tree at a time, so the connection threads go on
        // answering while a find runs over millions of nodes. After each piece this thread steps
        // aside for a moment: the lock does not queue its waiters, and one woken on another core
        // needs some microseconds to get there, by which time a yield would have taken it again.
        const auto eachPiece = [this](const auto& piece) {
            m_core.withTree(piece);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
        const std::optional<NodeId> found =
            findNodeInChunks(eachPiece, m_display->selectedNode(), toBytes(text), direction);
        // Nodes learned until now are shown before one of them can be selected.
        m_events.flush();
        if (found) {
            m_display->selectNode(*found);
        }
    });
}

void EditorPage::commitOpenEdit() {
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

// Add: a question under a top-level node, an answer under a question.
void EditorPage::Button2Click() {
    m_guard([&] {
        const std::optional<NodeId> selected = m_display->selectedNode();
        const AddCheck check =
            m_core.withTree([&](const DialogTree& tree) { return checkAdd(tree, indexIn(tree, selected)); });
        if (check != AddCheck::Ok) {
            m_core.addLogLine(std::string(addRefusalText(check)));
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
void EditorPage::Button3Click() {
    m_guard([&] {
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
void EditorPage::Button4Click() {
    m_guard([&] {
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

std::optional<std::string> EditorPage::nodeText(NodeId id) {
    return m_core.withTree([&](const DialogTree& tree) -> std::optional<std::string> {
        const std::optional<std::string_view> text = tree.textOf(id);
        return text ? std::optional<std::string>(*text) : std::nullopt;
    });
}

// Modify and in-place editing: the typed text replaces the node's text at any level.
std::optional<std::string> EditorPage::storeNodeText(NodeId id, std::string typed) {
    return m_core.withTree([&](DialogTree& tree) -> std::optional<std::string> {
        const std::optional<std::size_t> index = tree.indexOf(id);
        if (!index) {
            return std::nullopt;
        }
        tree.setText(*index, std::move(typed));
        return std::string(tree.text(*index));
    });
}

void EditorPage::finishEditorCommand() {
    m_events.flush();
    m_display->expandFirst();
}
