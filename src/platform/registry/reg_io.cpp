/*
 * Wraps POSIX read, write and close so that failures come back as the returned errno value. Reads
 * and writes interrupted by a signal are retried; a close is not.
 */
#include "platform/registry/reg_io.h"

#include <unistd.h>

#include <cerrno>

namespace sf::registry {

FileDescriptor::~FileDescriptor() {
    close();
}

int FileDescriptor::close() noexcept {
    // A negative fd_ means nothing is open, which lets the destructor run harmlessly after an
    // explicit close().
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; it must not be closed again.
    return rc == 0 || errno == EINTR ? 0 : errno;
}

int readToEnd(int fd, std::string& out) {
    out.clear();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            // The bytes read before the failure stay in out.
            return errno;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int writeAll(int fd, const std::string& data) noexcept {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // If 3 of 10 bytes were written, the next call starts at offset 3 with 7 left.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace sf::registry
