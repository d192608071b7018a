#pragma once
// A HANDLE closed at the end of its scope unless released. The API's two
// "no handle" values (null, INVALID_HANDLE_VALUE) are both held as none.
// Windows only.

#include "core/unique_resource.hpp"

#include <windows.h>

namespace quillmeadow::core {

struct HandleTraits {
    using Native = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool is_none(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using HeldHandle = HeldResource<UniqueHandle>;

}  // namespace quillmeadow::core
