#pragma once
// A descriptor closed at the end of its scope unless released.

#include "core/unique_resource.hpp"

#include <unistd.h>

namespace quillmeadow::core {

struct DescriptorTraits {
    using Native = int;
    static constexpr int kNone = -1;
    static bool is_none(int fd) { return fd < 0; }
    static void close(int fd) { ::close(fd); }
};

using UniqueFd = UniqueResource<DescriptorTraits>;
using HeldFd = HeldResource<UniqueFd>;

}  // namespace quillmeadow::core
