// The child process on Windows: this test program plays each child itself,
// started again with a role as its first argument.
#include "supervisor/child_process.hpp"
#include "core/command_line_windows.hpp"
#include "core/executable_dir.hpp"
#include "core/runtime.hpp"
#include "core/wide_text_windows.hpp"
#include "deeplink/deep_link.hpp"
#include "fakes.hpp"
#include "windows/roles.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillmeadow::supervisor;
using quillmeadow::core::runtime;
using namespace quillmeadow::fakes::roles;

namespace {

// Returns the events in order of arrival, without the EndOfStream that ends the loop. The 30
// seconds are for each event, not for the whole run, so a child that keeps sending can take
// longer.
std::vector<ChildEvent> all_events(ChildEventChannel& events) {
    std::vector<ChildEvent> out;
    for (;;) {
        auto ev = quillmeadow::fakes::next_event_within(events, std::chrono::seconds(30));
        if (std::holds_alternative<EndOfStream>(ev)) return out;
        out.push_back(std::move(ev));
    }
}

// Joins the stdout lines with nothing between them: the bytes of each line still hold its line
// ending, so two lines give "out one\nout two\n". Events of other kinds are passed over.
std::string stdout_of(std::vector<ChildEvent> events) {
    std::string text;
    for (const auto& ev : events)
        if (auto* line = std::get_if<StdoutLine>(&ev)) text += line->bytes;
    return text;
}

// Copies the event out, so the result outlives a temporary list passed in. Without a Terminated
// event it is empty, which is why callers assert on it before they read the code.
std::optional<Terminated> termination(const std::vector<ChildEvent>& events) {
    for (const auto& ev : events)
        if (auto* t = std::get_if<Terminated>(&ev)) return *t;
    return std::nullopt;
}

}  // namespace

TEST(WindowsChild, OutputLinesAndExitStatusArriveAsOnLinuxWithoutASignal) {
    struct Case {
        const char* status;
        std::int32_t code;
    };
    // A status with its top bit set (an access violation) reads as a negative number.
    for (const auto& c : {Case{"0", 0}, Case{"1", 1}, Case{"0xC0000005", -1073741819}}) {
        auto child = spawn(as("lines", {c.status}), runtime());
        ASSERT_TRUE(child) << child.error().display();
        // The events are read to their end first; by then the exit must have been seen, so ended()
        // below needs no wait.
        const auto events = all_events(*child->events);
        EXPECT_EQ(stdout_of(events), "out one\nout two\n");
        std::string errors;
        for (const auto& ev : events)
            if (auto* line = std::get_if<StderrLine>(&ev)) errors += line->bytes;
        // The bytes are compared raw: the carriage return before the newline belongs to the line
        // and must come through.
        EXPECT_EQ(errors, "err one\r\n");
        const auto t = termination(events);
        ASSERT_TRUE(t);
        // 0xC0000005 is 3221225477 unsigned; less 2^32 (4294967296) that is the -1073741819 in the
        // table.
        EXPECT_EQ(t->code, c.code) << c.status;
        EXPECT_EQ(t->signal, std::nullopt);
        EXPECT_TRUE(child->handle.ended());
    }
}

TEST(WindowsChild, ArgumentsReachTheChildExactlyAsGiven) {
    // A Windows program gets one command line, not a list, so each entry tries a quoting rule: the
    // empty argument needs quotes to exist at all, and backslashes before a quote are doubled. The
    // two backslashes and the quote in the sixth entry have to travel as five backslashes and a
    // quote. The last entry is UTF-8 that has to survive the change to wide text.
    const std::vector<std::string> args{"plain", "two words", "", "a\"quote", "ends\\", "back\\\\\"slash",
                                        "tab\there", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93"};
    auto child = spawn(as("echo", args), runtime());
    ASSERT_TRUE(child) << child.error().display();
    std::string expected;
    // The brackets make an empty argument visible, as "[]", and show where spaces belong.
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(stdout_of(all_events(*child->events)), expected);
}

TEST(WindowsChild, LaunchValuesReplaceTheShellsOwnWhateverTheirCase) {
    // Windows compares variable names without regard to case, so this entry and the launch value
    // below name the same variable though they are spelled differently.
    quillmeadow::fakes::ScopedEnv old("Qm_Test_Port", "1");
    auto launch = as("env", {"QM_TEST_PORT"});
    launch.env = {{"QM_TEST_PORT", "15123"}};
    auto child = spawn(launch, runtime());
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_EQ(stdout_of(all_events(*child->events)), "15123 1");  // the shell's own entry is gone
}

TEST(WindowsChild, AProgramThatCannotStartIsASpawnError) {
    const auto missing = std::filesystem::temp_directory_path() / "no-such-program.exe";
    auto child = spawn(LaunchDescription{missing, {}, {}, {}}, runtime());
    ASSERT_FALSE(child);
    const std::string text = child.error().display();
    // Position 0 means the message starts with this text. The system's own wording after it
    // varies, so only the error number is checked next; 2 is the system's "file not found".
    EXPECT_EQ(text.rfind("failed to spawn " + missing.string() + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("(os error 2)"), std::string::npos) << text;
    // Nothing a command line or a variable cannot carry is passed cut short.
    auto nul = spawn(as("echo", {std::string("a\0b", 3)}), runtime());
    // The explicit length of 3 keeps the zero byte and the "b" in the argument. A command line
    // ends at its first zero, so the child would have seen just "a"; the launch has to be refused
    // instead.
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().display(),
              "failed to spawn " + self().string() + ": an argument or variable cannot be passed to a program");
}

TEST(WindowsChild, TheExecutableRuleAddsExeOnce) {
    struct Case {
        const char *name, *file;
    };
    // Only an ending of ".exe", in any case, counts as already there: "node.exe.old" gets a second
    // one, and "exe" has no dot, so it becomes "exe.exe". The given spelling is kept.
    for (const auto& c : {Case{"node", "node.exe"}, Case{"node.exe", "node.exe"}, Case{"NODE.EXE", "NODE.EXE"},
                          Case{"node.exe.old", "node.exe.old.exe"}, Case{"exe", "exe.exe"}})
        EXPECT_EQ(executable_file_name(c.name), c.file) << c.name;
    auto dir = quillmeadow::executable_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, self().parent_path());
    EXPECT_EQ(*program_beside_shell("node"), self().parent_path() / "node.exe");
}

TEST(WindowsChild, KillEndsTheChildWithCodeOne) {
    auto child = spawn(as("sleep"), runtime());
    ASSERT_TRUE(child) << child.error().display();
    // Shows that the child was still running, so the end seen below comes from terminate().
    EXPECT_FALSE(child->handle.ended());
    ASSERT_TRUE(child->handle.terminate(std::chrono::milliseconds(5000)));
    const auto t = termination(all_events(*child->events));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->code, 1);
}

TEST(WindowsChild, WhatAnEndedChildLeftBehindEndsWhenItsHandleGoes) {
    auto child = spawn(as("parent", {"exit"}), runtime());
    ASSERT_TRUE(child) << child.error().display();
    // This returns while the grandchild still runs, as the check below shows: the end of the
    // stream must not wait for what the child left behind.
    const auto events = all_events(*child->events);
    // The child prints the grandchild's process id; stoi stops at the line ending.
    const pid_t grandchild = std::stoi(stdout_of(events));
    EXPECT_FALSE(quillmeadow::fakes::ends_within(grandchild, std::chrono::milliseconds(0)));
    { const ChildHandle released = std::move(child->handle); }
    // The block above moved the handle into a local, and its destruction at the closing brace is
    // what has to end the grandchild. Without that move the handle would live on in `child` until
    // the test returns.
    EXPECT_TRUE(quillmeadow::fakes::ends_within(grandchild, std::chrono::seconds(10)));
}

TEST(WindowsChild, TheServerAndWhatItStartedEndWhenTheShellIsTerminated) {
    // TRUE makes both pipe ends inheritable so that the shell can get the write end; the read end
    // is then taken out of inheritance and stays here.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, &inherited, 0));
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION shell{};
    start_self("shell", write, &shell);
    ::CloseHandle(write);
    std::string said;
    char buffer[256];
    DWORD n = 0;
    // The line may come in pieces, so reading goes on until a newline. Our own write end is closed
    // by now; otherwise ReadFile could wait forever when the shell ends without a word.
    while (said.find('\n') == std::string::npos && ::ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0)
        said.append(buffer, n);
    ::CloseHandle(read);
    const auto space = said.find(' ');
    ASSERT_NE(space, std::string::npos) << said;
    // For "1234 5678\n" the space is at 4, which gives server 1234 and grandchild 5678.
    const pid_t server = std::stoi(said.substr(0, space)), grandchild = std::stoi(said.substr(space + 1));
    EXPECT_FALSE(quillmeadow::fakes::ends_within(server, std::chrono::milliseconds(0)));

    // TerminateProcess runs no destructors or exit handlers in the shell, so the server's end
    // cannot depend on any code of the shell's running.
    ASSERT_TRUE(::TerminateProcess(shell.hProcess, 1));
    ::WaitForSingleObject(shell.hProcess, INFINITE);
    ::CloseHandle(shell.hThread);
    ::CloseHandle(shell.hProcess);
    EXPECT_TRUE(quillmeadow::fakes::ends_within(server, std::chrono::seconds(10)));
    EXPECT_TRUE(quillmeadow::fakes::ends_within(grandchild, std::chrono::seconds(10)));
}

TEST(WindowsChild, TheStartUpLinkComesFromTheWideCommandLine) {
    // The child reads its own command line, split as the system splits it.
    auto child = spawn(as("link", {"quillmeadow://open/caf\xC3\xA9?q=a\"b c\\"}), runtime());
    ASSERT_TRUE(child) << child.error().display();
    // The two UTF-8 bytes of the accented letter become %C3%A9, the quote %22 and the space %20,
    // while the last backslash stays as it is. A quoting slip would show up as a split or
    // shortened link.
    EXPECT_EQ(stdout_of(all_events(*child->events)), "quillmeadow://open/caf%C3%A9?q=a%22b%20c\\");
}
