#pragma once
// A resource of the system's closed at the end of its scope unless released.
// `Traits` says what holds none and how one is closed: a descriptor on Linux
// (core/unique_fd.hpp), a HANDLE on Windows (core/unique_handle_windows.hpp).

#include "core/held.hpp"

#include <utility>

namespace quillmeadow::core {

template <class Traits>
class UniqueResource {
public:
    using Native = typename Traits::Native;

    UniqueResource() = default;
    explicit UniqueResource(Native value) { reset(value); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Native get() const { return value_; }
    Native release() { return std::exchange(value_, Traits::kNone); }
    void reset(Native value = Traits::kNone) {
        if (!Traits::is_none(value_)) Traits::close(value_);
        value_ = Traits::is_none(value) ? Traits::kNone : value;
    }
    explicit operator bool() const { return !Traits::is_none(value_); }

private:
    Native value_ = Traits::kNone;
};

// A resource held for portable code, closed when it lets it go.
template <class Owner>
class HeldResource final : public Held {
public:
    explicit HeldResource(Owner owner) : owner_(std::move(owner)) {}

private:
    Owner owner_;
};

}  // namespace quillmeadow::core
