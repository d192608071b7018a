#pragma once
// Application-wide values, found by their type; at most one of each type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quillmeadow::shell {

class AppValues {
public:
    // Registers the value unless one of its type is there; true when it was registered.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quillmeadow::shell
