// Times of the server window with a 100,000-node dialog tree: start-up to a shown window, each
// editor command with its expand-all, the display of a learned node, and the log under a burst of
// lines from several threads. Each figure is printed beside a floor measured in the same run (a
// raw read of the same file, a bare scan of the tree, a bare append under the lock) as a ratio.

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PMain.h"
#include "dialogtreeview.h"
#include "logview.h"
#include "processclock.h"
#include "treedisplay.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace processclock;

// Answers every input box with a fixed text and every confirmation with Yes.
class ScriptedPrompter : public OperatorPrompter {
public:
    QString inputQuery(const QString&, const QString&, const QString&) override { return typed; }
    bool confirm(const QString&, const QString&) override { return true; }
    QString typed;
};

// Root, then 33,333 questions with two answers each: 100,000 nodes.
std::string dialogFile() {
    std::string bytes = "Root\r\n";
    for (int q = 0; q < 33333; ++q) {
        bytes += "\tquestion number " + std::to_string(q) + "\r\n";
        bytes += "\t\tfirst answer to " + std::to_string(q) + "\r\n";
        bytes += "\t\tsecond answer to " + std::to_string(q) + "\r\n";
    }
    return bytes;
}

void report(const char* what, double ms, const char* floorName, double floorMs) {
    std::printf("%-44s %9.2f ms   floor (%s) %8.3f ms   ratio %8.1f\n", what, ms, floorName, floorMs,
                floorMs > 0 ? ms / floorMs : 0.0);
}

// Runs the event loop until the condition holds.
void processUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Lets every queued call and delayed layout run, then paints the window once.
void settle(QWidget& window) {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    window.repaint();
}

QModelIndex findItem(DialogTreeView* view, const QString& text) {
    const QModelIndexList found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                       Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    const fs::path dir = fs::temp_directory_path() / ("bench-serverwindow-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "Dialogs.dlg").string();
    { std::ofstream(path, std::ios::binary) << dialogFile(); }

    // Floor for start-up: reading the same file's bytes.
    auto start = Clock::now();
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (bytes.str().empty()) {
            return 1;
        }
    }
    const double rawRead = millisecondsSince(start);

    // Where start-up time goes: the core's load, then the display built from the tree and expanded.
    SilentServerEvents silent;
    {
        ChatServer core(silent, 1);
        start = Clock::now();
        core.store().open(path);
        core.store().load();
        report("start-up part: core loadtree", millisecondsSince(start), "raw file read", rawRead);
        DialogTreeView alone;
        TreeDisplay display(
            &alone,
            [&](NodeId id) {
                return core.withTree(
                    [&](const DialogTree& t) { return std::optional<std::string>(t.textOf(id)); });
            },
            [](NodeId, std::string) { return std::optional<std::string>(); });
        start = Clock::now();
        display.rebuild([&](const std::function<void(NodeId, std::uint32_t)>& visit) {
            core.withTree([&](const DialogTree& t) { t.forEachNode(visit); });
        });
        report("start-up part: display built", millisecondsSince(start), "raw file read", rawRead);
        start = Clock::now();
        display.expandFirst();
        QCoreApplication::processEvents();
        report("start-up part: display expanded", millisecondsSince(start), "raw file read", rawRead);
    }

    auto prompter = std::make_shared<ScriptedPrompter>();
    ServerWindowOptions options;
    options.dialogPath = path;
    options.prompter = prompter;
    options.reportError = [](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); };
    options.lookupAddress = [] { return std::string("127.0.0.1"); };

    start = Clock::now();
    auto form = std::make_unique<TForm1>(options);
    const double created = millisecondsSince(start);
    form->show();
    settle(*form);
    const double shown = millisecondsSince(start);
    auto* view = form->findChild<DialogTreeView*>("TreeView1");
    std::printf("tree: %d top-level item(s), %zu nodes\n", view->model()->rowCount(),
                form->server().withTree([](const DialogTree& t) { return t.count(); }));

    // Floor for the editor and the display: one scan of the whole tree under the lock.
    start = Clock::now();
    const std::size_t scanned = form->server().withTree([](const DialogTree& t) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < t.count(); ++i) {
            bytes += t.text(i).size();
        }
        return bytes;
    });
    const double scan = millisecondsSince(start);
    if (scanned == 0) {
        return 1;
    }

    report("start-up: window created (load + build)", created, "raw file read", rawRead);
    report("start-up: shown and painted", shown, "raw file read", rawRead);

    const auto command = [&](const char* what, const QString& selected, const char* button,
                             const QString& typed) {
        view->setCurrentIndex(findItem(view, selected));
        prompter->typed = typed;
        auto* pushButton = form->findChild<QPushButton*>(button);
        const auto begin = Clock::now();
        pushButton->click();
        settle(*form);
        report(what, millisecondsSince(begin), "tree scan", scan);
    };
    command("Add a question under the root", "Root", "Button2", "a new question");
    command("Add an answer to a middle question", "question number 16000", "Button2", "a new answer");
    command("Modify a middle answer", "first answer to 20000", "Button4", "changed answer");
    command("Delete a second answer", "second answer to 30000", "Button3", QString());
    command("Delete a question with its answers", "question number 100", "Button3", QString());

    // A learned node: appended by another thread, shown by the window thread.
    start = Clock::now();
    std::thread([&] {
        form->server().withTree([](DialogTree& t) { t.appendChild(0, "learned question"); });
    }).join();
    const double appendOnly = millisecondsSince(start);
    const QModelIndex root = view->model()->index(0, 0);
    const int questions = view->model()->rowCount(root);
    start = Clock::now();
    processUntil([&] { return view->model()->rowCount(root) > questions; });
    form->repaint();
    report("display of a learned node", millisecondsSince(start), "append under lock", appendOnly);

    // The log under a burst: 4 threads x 25,000 lines.
    auto* log = form->findChild<LogView*>("Memo2");
    const std::size_t before = log->lineCount();
    constexpr int Threads = 4;
    constexpr int Lines = 25000;
    start = Clock::now();
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < Lines; ++i) {
                form->server().addLogLine(": Somebody connected!");
            }
        });
    }
    const auto threadsDone = [&] {
        for (std::thread& writer : writers) {
            writer.join();
        }
    };
    std::thread joiner(threadsDone);
    processUntil([&] { return log->lineCount() >= before + Threads * Lines; });
    const double logShown = millisecondsSince(start);
    joiner.join();
    form->repaint();
    std::vector<std::string> sink;
    start = Clock::now();
    for (int i = 0; i < Threads * Lines; ++i) {
        sink.push_back("12:00:00: Somebody connected!");
    }
    const double bareAppend = millisecondsSince(start);
    report("100,000 log lines from 4 threads shown", logShown, "bare vector append", bareAppend);
    std::printf("log throughput: %.0f lines/s\n", Threads * Lines / (logShown / 1000.0));

    form.reset();
    fs::remove_all(dir);
    return 0;
}
