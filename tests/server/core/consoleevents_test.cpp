#include "consoleevents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pipe whose read end the test drains: what a journal reading the server's output would see.
class ConsoleEventsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0); }
    void TearDown() override {
        ::close(m_pipe[0]);
        closeWriteEnd();
    }

    void closeWriteEnd() {
        if (m_pipe[1] >= 0) {
            ::close(m_pipe[1]);
            m_pipe[1] = -1;
        }
    }

    // Reads until the write end is closed, or nothing comes for five seconds.
    std::string readAll() {
        std::string text;
        char buffer[65536];
        for (;;) {
            pollfd ready{m_pipe[0], POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) {
                break;
            }
            const ssize_t got = ::read(m_pipe[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    int m_pipe[2] = {-1, -1};
};

}  // namespace

// Lines reported from several threads at once each arrive whole, on a line of their own, and in
// the order each thread reported them.
TEST_F(ConsoleEventsTest, WritesEachLineWholeInOrder) {
    constexpr int Threads = 4;
    constexpr int Lines = 300;
    const std::string text = "12:00:00: a line of the log";
    {
        ConsoleEvents events(m_pipe[1]);
        std::vector<std::thread> reporters;
        for (int thread = 0; thread < Threads; ++thread) {
            reporters.emplace_back([&, thread] {
                for (int line = 0; line < Lines; ++line) {
                    events.logLine(text + " " + std::to_string(thread) + " " + std::to_string(line));
                }
            });
        }
        for (std::thread& reporter : reporters) {
            reporter.join();
        }
        events.flush();
    }
    closeWriteEnd();
    std::istringstream output(readAll());
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(output, line)) {
        ASSERT_EQ(line.rfind(text + " ", 0), 0U) << line;
        std::istringstream numbers(line.substr(text.size()));
        int thread = -1;
        int index = -1;
        numbers >> thread >> index;
        EXPECT_EQ(index, next[thread]++) << line;
        ++count;
    }
    EXPECT_EQ(count, Threads * Lines);
}

// A reader that does not read (a stalled journal, a full pipe) never holds up the reporting
// thread, which reports with the server's lock held; the lines are written once it reads again.
TEST_F(ConsoleEventsTest, AStalledReaderDoesNotHoldUpTheReporter) {
    const std::string line(99, 'x');
    constexpr int Lines = 20000;  // 2 MB, far more than a pipe holds
    auto events = std::make_unique<ConsoleEvents>(m_pipe[1]);
    for (int index = 0; index < Lines; ++index) {
        events->logLine(line);
    }
    std::string output;
    std::thread reader([&] { output = readAll(); });
    events.reset();
    closeWriteEnd();
    reader.join();
    EXPECT_EQ(output.size(), Lines * (line.size() + 1));
}
