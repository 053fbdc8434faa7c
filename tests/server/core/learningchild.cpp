// A server core that learns without pause while it autosaves, for the kill -9 test and the
// tests of the file lock:
// learningchild <Dialogs.dlg path> <autosave interval in ms>
// It adds the questions "q0", "q1", ... under the root until it is killed. When another server
// has the file, it writes the reason to standard error and exits 1.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "chatserver.h"
#include "treestore.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: learningchild PATH INTERVAL_MS\n";
        return 2;
    }
    const std::string path = argv[1];
    SilentServerEvents events;
    ChatServer server(events, 1);
    try {
        server.store().open(path);
    } catch (const TreeFileInUse& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    server.store().load();
    server.store().startAutosave(std::chrono::milliseconds(std::atoi(argv[2])));
    for (unsigned long next = 0;; ++next) {
        server.withTree([&](DialogTree& tree) { tree.appendChild(0, "q" + std::to_string(next)); });
        if (next % 16 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}
