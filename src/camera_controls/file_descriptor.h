#pragma once

#include <unistd.h>

#include <utility>

// Owns one open file descriptor and closes it when it goes away, so that no way out of the code
// that opened it can leak it, and no two owners can close the same number twice (by then the
// number may already belong to another file).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // The descriptor, or −1 when none is held.
    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

    // Closes the descriptor held so far and takes the given one (−1: none).
    void reset(int other = -1) {
        // Linux releases the number even when close() reports EINTR, so it is never retried:
        // a second close could hit a file another thread has just opened.
        if (fd >= 0 && fd != other)
            ::close(fd);
        fd = other;
    }

    // Gives the descriptor up without closing it; the caller owns it from now on.
    int release() { return std::exchange(fd, -1); }

private:
    int fd = -1;
};
