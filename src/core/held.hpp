#pragma once
// Something of the system's kept until its owner lets it go: a lock, an open
// file. Portable code holds it without knowing what it is; each system's
// owner (a descriptor, a HANDLE) closes it.

namespace quillmeadow::core {

class Held {
public:
    virtual ~Held() = default;
};

}  // namespace quillmeadow::core
