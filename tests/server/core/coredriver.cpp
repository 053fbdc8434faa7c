// Runs the server core without its window for the end-to-end script test: loads the dialog file
// given as the first argument, listens on a free port, prints that port, and stops when its
// standard input closes. Log lines go to standard error.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "chatserver.h"

namespace {

class PrintingEvents : public ServerEvents {
public:
    void logLine(const std::string& line) override { std::cerr << line << '\n' << std::flush; }
    void clientCount(int count) override { std::cerr << "Clients: " << count << '\n' << std::flush; }
    void nodeAdded(NodeId, std::optional<NodeId>) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: coredriver <Dialogs.dlg>\n";
        return 2;
    }
    PrintingEvents events;
    ChatServer server(
        events, static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    try {
        server.store().open(argv[1]);
        server.store().load();
        server.setAnswerWait(1);
        server.start(0);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::cout << server.port() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return server.stop() ? 0 : 1;
}
