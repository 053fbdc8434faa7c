// A server core that learns without pause while it autosaves, for the kill -9 test:
// learningchild <Dialogs.dlg path> <autosave interval in ms>
// It adds the questions "q0", "q1", ... under the root until it is killed.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "autosaver.h"
#include "chatserver.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: learningchild PATH INTERVAL_MS\n";
        return 2;
    }
    const std::string path = argv[1];
    SilentServerEvents events;
    ChatServer server(events, 1);
    server.loadtree(path);
    Autosaver autosaver(server, path, std::chrono::milliseconds(std::atoi(argv[2])));
    for (unsigned long next = 0;; ++next) {
        server.withTree([&](DialogTree& tree) { tree.appendChild(0, "q" + std::to_string(next)); });
        if (next % 16 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}
