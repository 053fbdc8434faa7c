#include "consoleevents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

    // Fills the pipe with line ends, so the next write waits for the reader.
    void fillPipe() {
        const int flags = ::fcntl(m_pipe[1], F_GETFL);
        ASSERT_EQ(::fcntl(m_pipe[1], F_SETFL, flags | O_NONBLOCK), 0);
        const std::string page(4096, '\n');
        while (::write(m_pipe[1], page.data(), page.size()) > 0) {
        }
        while (::write(m_pipe[1], page.data(), 1) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        ASSERT_EQ(::fcntl(m_pipe[1], F_SETFL, flags), 0);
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
    // Far more than a pipe holds, and all of it fits in the queue.
    const std::size_t lines = ConsoleEvents::QueueLimit / (line.size() + 1);
    auto events = std::make_unique<ConsoleEvents>(m_pipe[1]);
    for (std::size_t index = 0; index < lines; ++index) {
        events->logLine(line);
    }
    std::string output;
    std::thread reader([&] { output = readAll(); });
    events.reset();
    closeWriteEnd();
    reader.join();
    EXPECT_EQ(output.size(), lines * (line.size() + 1));
}

// While nobody reads, the queue holds at most its limit; the lines beyond it are dropped and,
// once the reader reads again, one line says how many, after the lines that were kept and before
// any line reported later.
TEST_F(ConsoleEventsTest, AFullQueueDropsLinesAndThenSaysHowMany) {
    fillPipe();
    constexpr std::size_t LineBytes = 100;  // line end included
    const std::size_t logged = 3 * ConsoleEvents::QueueLimit / LineBytes;
    const auto numbered = [](std::size_t index) {
        std::string text = "line " + std::to_string(index) + " ";
        return text + std::string(LineBytes - 1 - text.size(), 'x');
    };
    auto events = std::make_unique<ConsoleEvents>(m_pipe[1]);
    for (std::size_t index = 0; index < logged; ++index) {
        events->logLine(numbered(index));
    }

    std::string output;
    std::thread reader([&] { output = readAll(); });
    events->flush();
    events->logLine("after the gap");
    events.reset();
    closeWriteEnd();
    reader.join();

    std::istringstream stream(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {  // the bytes that filled the pipe
            lines.push_back(line);
        }
    }
    ASSERT_GE(lines.size(), 3u);
    const std::size_t kept = lines.size() - 2;
    for (std::size_t index = 0; index < kept; ++index) {
        ASSERT_EQ(lines[index], numbered(index));
    }
    EXPECT_LE(kept * LineBytes, ConsoleEvents::QueueLimit);
    EXPECT_GT(kept * LineBytes, ConsoleEvents::QueueLimit / 2);
    const std::string count = ": " + std::to_string(logged - kept) + " log lines were dropped";
    const std::string& note = lines[kept];
    ASSERT_GT(note.size(), count.size()) << note;
    EXPECT_EQ(note.substr(note.size() - count.size()), count);
    // A log line's own time text, as in every other line of the log.
    EXPECT_EQ(note.find(": "), note.size() - count.size()) << note;
    EXPECT_EQ(lines.back(), "after the gap");
}
