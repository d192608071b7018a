#include "core/listener_owner.hpp"

namespace quillmeadow::core {

Error another_users_listener(std::uint16_t port, const std::string& owner) {
    return another_users_listener_at("127.0.0.1:" + std::to_string(port), owner);
}

Error another_users_listener_at(const std::string& where, const std::string& owner) {
    return make_error("the server on " + where + " belongs to another user (" + owner + ")");
}

Error nothing_listens(std::uint16_t port) {
    return make_error("nothing listens on 127.0.0.1:" + std::to_string(port) + " any more");
}

}  // namespace quillmeadow::core
