#pragma once
// The one result type of the shell: a value or an error that carries the text
// the log and the page show.

#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmeadow {

struct Error {
    Error() = default;
    explicit Error(std::string_view t) : text(t) {}

    std::string text;

    const std::string& display() const { return text; }
    bool operator==(const Error&) const = default;
};

[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
    throw std::runtime_error(e.text);
}

template <class T>
using Result = boost::system::result<T, Error>;

inline Error make_error(std::string text) { return Error{std::move(text)}; }

}  // namespace quillmeadow
