#pragma once
// A HANDLE closed at the end of its scope unless released. The API's two
// "no handle" values (null, INVALID_HANDLE_VALUE) are both held as none.
// Windows only.

#include "core/held.hpp"

#include <windows.h>

#include <utility>

namespace quillmeadow::core {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : handle_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (handle_) ::CloseHandle(handle_);
        handle_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

// A handle held for portable code, closed when it lets it go.
class HeldHandle final : public Held {
public:
    explicit HeldHandle(UniqueHandle handle) : handle_(std::move(handle)) {}
    HANDLE get() const { return handle_.get(); }

private:
    UniqueHandle handle_;
};

}  // namespace quillmeadow::core
