// The roles this test program plays when started again with one.
#include "windows/roles.hpp"

#include "core/command_line_windows.hpp"
#include "core/runtime.hpp"
#include "core/wide_text_windows.hpp"
#include "deeplink/deep_link.hpp"
#include "supervisor/preferred_port.hpp"
#include "fakes.hpp"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string>

namespace quillmeadow::fakes::roles {

using namespace supervisor;
using core::runtime;

std::filesystem::path self() {
    wchar_t path[MAX_PATH];
    return std::filesystem::path(std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH)));
}

namespace {

void say(const std::string& text, DWORD stream = STD_OUTPUT_HANDLE) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

// Starts this program in `role`, with nothing inherited; its id.
DWORD start_self(const std::string& role, HANDLE out, PROCESS_INFORMATION* kept) {
    std::wstring line = L"\"" + self().wstring() + L"\" " + quillmeadow::core::widen(kRole + role);
    // Standard handles given always: otherwise the system may hand it ours.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, out != nullptr, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
        std::exit(90);
    if (kept) return *kept = info, info.dwProcessId;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return info.dwProcessId;
}

namespace {

// The roles, run before any test; each ends the process.
[[noreturn]] void play(const std::string& role, std::vector<std::string> args) {
    if (role == "lines") {
        say("out one\nout two\n");
        say("err one\r\n", STD_ERROR_HANDLE);
        std::exit(args.empty() ? 0 : static_cast<int>(std::stoul(args[0], nullptr, 0)));
    }
    if (role == "echo") {
        for (const auto& a : args) say("[" + a + "]\n");
        std::exit(0);
    }
    if (role == "env") {
        // The variable's value, and how many entries bear its name in any case.
        const char* value = std::getenv(args.at(0).c_str());
        const std::wstring name = core::widen(args[0]);
        int entries = 0;
        if (wchar_t* env = ::GetEnvironmentStringsW()) {
            for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
                const std::wstring entry(e);
                entries += ::CompareStringOrdinal(entry.substr(0, entry.find(L'=', 1)).c_str(), -1, name.c_str(), -1,
                                                  TRUE) == CSTR_EQUAL;
            }
            ::FreeEnvironmentStringsW(env);
        }
        say(std::string(value ? value : "(unset)") + " " + std::to_string(entries));
        std::exit(0);
    }
    if (role == "link") {
        args.insert(args.begin(), "quillmeadow.exe");
        say(quillmeadow::deeplink::startup_link(args, {"quillmeadow"}).value_or("(none)"));
        std::exit(0);
    }
    if (role == "claim") {
        // "try <folder>" claims the folder's preferred port and ends; "hold"
        // keeps the claim until it is ended. Each says first whether it got it.
        const std::u8string folder(args.at(1).begin(), args.at(1).end());
        auto claim = PreferredPort::claim(std::filesystem::path(folder));
        say(claim ? "claimed\n" : "refused\n");
        if (claim && args[0] == "hold") ::Sleep(INFINITE);
        std::exit(0);
    }
    if (role == "sleep") {
        ::Sleep(INFINITE);
        std::exit(0);
    }
    if (role == "parent") {
        // A grandchild, in the job by birth; then this one stays or goes.
        say(std::to_string(start_self("sleep")) + "\n");
        if (args.empty()) ::Sleep(INFINITE);
        std::exit(0);
    }
    if (role == "shell") {
        // Plays a shell that is then killed: its Node child starts a grandchild.
        auto child = spawn(LaunchDescription{self(), {std::string(kRole) + "parent"}, {}, {}}, runtime());
        if (!child) std::exit(91);
        ChildEvent ev = EndOfStream{};
        try {
            ev = next_event_within(*child->events, std::chrono::seconds(30));
        } catch (const std::runtime_error&) {  // no line in time: as good as none
        }
        auto* line = std::get_if<StdoutLine>(&ev);
        if (!line) std::exit(92);
        say(std::to_string(child->handle.pid()) + " " + line->bytes);
        ::Sleep(INFINITE);
    }
    std::exit(93);
}

const bool kPlaysARole = [] {
    auto args = quillmeadow::core::command_line_arguments();
    if (args.size() < 2 || args[1].rfind(kRole, 0) != 0) return false;
    play(args[1].substr(std::string(kRole).size()), std::vector<std::string>(args.begin() + 2, args.end()));
}();

}  // namespace

LaunchDescription as(const std::string& role, std::vector<std::string> args) {
    args.insert(args.begin(), kRole + role);
    return LaunchDescription{self(), std::move(args), {}, {}};
}

}  // namespace quillmeadow::fakes::roles
