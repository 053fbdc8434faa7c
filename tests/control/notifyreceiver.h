/*
 * Makes a private folder under the system's temporary directory and binds a Unix datagram socket
 * named notify inside it, so a test can point NOTIFY_SOCKET at path() and read each datagram a
 * notifier sends with next(). The destructor closes the socket and removes the folder, socket file
 * included.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// A datagram socket such as systemd listens at for a service's notifications.
class NotifyReceiver {
public:
    NotifyReceiver() {
        std::string pattern = (std::filesystem::temp_directory_path() / "notify_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of sun_path, so the zero-initialised address keeps its
        // terminating NUL; a longer path is cut off.
        path().copy(address.sun_path, sizeof address.sun_path - 1);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~NotifyReceiver() {
        ::close(m_fd);
        std::filesystem::remove_all(m_dir);
    }
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;

    std::string path() const { return (m_dir / "notify").string(); }

    // The next message, or nullopt when none comes within the timeout.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd polled{m_fd, POLLIN, 0};
        // A timeout and a poll error both give nullopt; poll takes the timeout as an int count of
        // milliseconds.
        if (::poll(&polled, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        // One recv takes exactly one datagram; any part of it beyond 4096 bytes is dropped.
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    std::filesystem::path m_dir;
    int m_fd = -1;
};
