#pragma once
// A descriptor closed at the end of its scope unless released.

#include "core/held.hpp"

#include <unistd.h>

#include <utility>

namespace quillmeadow::core {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A descriptor held for portable code, closed when it lets it go.
class HeldFd final : public Held {
public:
    explicit HeldFd(UniqueFd fd) : fd_(std::move(fd)) {}
    int get() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

}  // namespace quillmeadow::core
