#pragma once
// Which pages listen for which events: per web view, event name to the page's
// handler ids. A page's registrations end when its web view navigates.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillmeadow::shell {

class EventRegistry {
public:
    void listen(std::uint64_t webview, const std::string& event, std::uint64_t handler);
    void unlisten(std::uint64_t webview, const std::string& event, std::uint64_t handler);
    void forget(std::uint64_t webview);
    // Web view to the handler ids that listen for `event` there now.
    std::map<std::uint64_t, std::vector<std::uint64_t>> targets(const std::string& event) const;

private:
    std::map<std::uint64_t, std::map<std::string, std::set<std::uint64_t>>> listeners_;
};

}  // namespace quillmeadow::shell
