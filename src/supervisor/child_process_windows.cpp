// A child on Windows: created with CreateProcessW, without a console window,
// in a Job object of its own that ends every process in it when its last
// handle closes. The shell holds the only handle, so the kernel ends the
// child and everything it started when the shell ends, however it ends: the
// job does what the guardian does on Linux.
#include "supervisor/child_process.hpp"

#include "core/wide_text_windows.hpp"
#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"
#include "supervisor/child_output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <random>
#include <utility>

namespace quillmeadow::supervisor {

namespace asio = boost::asio;
using namespace child_output;  // the reading of a child's output, shared by both systems

using core::UniqueHandle;

// A child and all it starts, in a job of their own.
struct JobGroup final : ChildGroup {
    UniqueHandle job;  // closing it ends whatever is left in it
    UniqueHandle stdin_write;

    // Should the reaper never run, the child still ends with its last owner.
    ~JobGroup() override {
        let_go();
        close_stdin();
    }

    void close_stdin() override { stdin_write.reset(); }
    // Closing the job ends whatever is left in it.
    void let_go() override { job.reset(); }
    Result<void> end_all() override {
        Result<void> result;
        if (job && !::TerminateJobObject(job.get(), 1))
            result = make_error("failed to end the child: " + core::last_error_text());
        let_go();  // should the call have failed, closing the job ends what is in it
        return result;
    }
};

std::string executable_file_name(const std::string& name) {
    constexpr std::string_view suffix = ".exe";
    const bool has_suffix =
        name.size() >= suffix.size() &&
        ::CompareStringOrdinal(core::widen(name.substr(name.size() - suffix.size())).c_str(), -1, L".exe", -1,
                               TRUE) == CSTR_EQUAL;
    return has_suffix ? name : name + std::string(suffix);
}

// A child without a console cannot be asked to end (there is no signal, and
// no console to send a Ctrl-Break to): it is ended at once with exit code 1,
// and the grace is not used.
Result<void> ChildHandle::terminate(std::chrono::milliseconds) { return kill(); }

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');  // before the closing quote
            break;
        }
        if (arg[i] == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

// The program's own name is read up to the next quote, without escapes; a
// Windows path holds no quote.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& arg : args) line += L" " + quote_argument(core::widen(arg));
    return line;
}

// The shell's environment, with the launch's values in place of its own
// (names compared as Windows compares them, ignoring case), as a block.
std::wstring environment_block(const std::map<std::string, std::string>& values) {
    std::vector<std::wstring> names;
    for (const auto& entry : values) names.push_back(core::widen(entry.first));
    std::wstring block;
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            const std::wstring_view entry(e);
            // A name may begin with '=' (a drive's current folder).
            const std::wstring name(entry.substr(0, entry.find(L'=', 1)));
            bool replaced = false;
            for (const auto& n : names)
                replaced = replaced || ::CompareStringOrdinal(name.c_str(), -1, n.c_str(), -1, TRUE) == CSTR_EQUAL;
            if (!replaced) block.append(entry).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : values) block.append(core::widen(k + "=" + v)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

bool holds_nul(const LaunchDescription& launch) {
    auto has = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    for (const auto& a : launch.args)
        if (has(a)) return true;
    for (const auto& [k, v] : launch.env)
        if (has(k) || has(v) || k.empty() || k.find('=') != std::string::npos) return true;
    return false;
}

struct Pipe {
    UniqueHandle ours, child;
};

// An output pipe: the shell's end reads asynchronously (a named pipe, as
// anonymous pipes cannot), the child's end is inheritable. The name is
// unique and the pipe its first instance, so nobody else can serve it.
Result<void> make_output_pipe(Pipe& pipe) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::wstring name = L"\\\\.\\pipe\\quillmeadow-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(random());
    pipe.ours.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                       64 * 1024, 0, nullptr));
    if (!pipe.ours) return make_error("failed to create pipes: " + core::last_error_text());
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    pipe.child.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.child) return make_error("failed to create pipes: " + core::last_error_text());
    return {};
}

Result<void> make_input_pipe(Pipe& pipe) {
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return make_error("failed to create pipes: " + core::last_error_text());
    pipe.child.reset(read);
    pipe.ours.reset(write);
    if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return make_error("failed to create pipes: " + core::last_error_text());
    return {};
}

// A job that ends every process in it when its last handle closes; on
// failure nothing, and the system's error in `error`.
UniqueHandle make_job(DWORD& error) {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = ::GetLastError();
        job.reset();
    }
    return job;
}

// Creates the process suspended, with exactly the three pipe ends inherited
// (not whatever another thread made inheritable meanwhile); 0 or the error.
DWORD create_suspended(const LaunchDescription& launch, std::wstring& line, std::wstring& env, HANDLE in, HANDLE out,
                       HANDLE err, PROCESS_INFORMATION& process) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return ::GetLastError();
    HANDLE inherited[] = {in, out, err};
    DWORD failure = 0;
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr))
        failure = ::GetLastError();
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes;
    const std::wstring program = launch.program.wstring();
    const std::wstring cwd = launch.cwd.wstring();
    if (failure == 0 &&
        !::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          env.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &process))
        failure = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    return failure;
}

// Waits, on the runtime, for the child's end: no thread waits for it.
asio::awaitable<void> reap(asio::windows::object_handle process, std::shared_ptr<JobGroup> group,
                           std::shared_ptr<StreamEnd> end, std::function<void()> on_exit) {
    const auto [error] = co_await process.async_wait(asio::as_tuple(asio::use_awaitable));
    DWORD code = 0;
    ChildEvent ev;
    if (error) ev = ErrorReport{"failed to wait for the child: " + error.message()};
    else if (!::GetExitCodeProcess(process.native_handle(), &code))
        ev = ErrorReport{"failed to wait for the child: " + core::last_error_text()};
    else ev = Terminated{static_cast<std::int32_t>(code), std::nullopt};
    // Closed before the end is reported, so a reader that saw the end sees
    // no handle of this child left behind.
    boost::system::error_code ignored;
    process.close(ignored);
    if (on_exit) on_exit();
    group->mark_ended();
    co_await send_last(end, ev);
}

}  // namespace

Result<SpawnedChild> spawn(const LaunchDescription& launch, asio::io_context& io) {
    const std::string program = core::narrow(launch.program.wstring());
    auto failed = [&](const std::string& why) { return make_error("failed to spawn " + program + ": " + why); };
    if (holds_nul(launch)) return failed("an argument or variable cannot be passed to a program");
    Pipe in, out, err;
    if (auto made = make_input_pipe(in); !made) return failed(made.error().display());
    for (Pipe* p : {&out, &err})
        if (auto made = make_output_pipe(*p); !made) return failed(made.error().display());
    DWORD job_error = 0;
    UniqueHandle job = make_job(job_error);
    if (!job) return failed("failed to create its job: " + core::windows_error_text(job_error));

    std::wstring line = command_line(launch.program, launch.args);
    std::wstring env = environment_block(launch.env);
    PROCESS_INFORMATION info{};
    if (const DWORD e = create_suspended(launch, line, env, in.child.get(), out.child.get(), err.child.get(), info))
        return failed(core::windows_error_text(e));
    UniqueHandle process(info.hProcess), thread(info.hThread);
    // The child runs only once it is in the job, so nothing it starts can be outside it.
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        const std::string why = core::last_error_text();
        ::TerminateProcess(process.get(), 1);
        return failed("failed to put it in its job: " + why);
    }
    in.child.reset();
    out.child.reset();
    err.child.reset();

    std::optional<asio::windows::stream_handle> out_pipe, err_pipe;
    std::optional<asio::windows::object_handle> exit_watch;
    try {
        // Registered with the runtime here, where a failure is the spawn's error.
        out_pipe.emplace(io, out.ours.get());
        out.ours.release();
        err_pipe.emplace(io, err.ours.get());
        err.ours.release();
        exit_watch.emplace(io, process.get());
        process.release();
    } catch (const std::exception& e) {
        ::TerminateJobObject(job.get(), 1);
        return failed(e.what());
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const std::string why = core::last_error_text();
        ::TerminateJobObject(job.get(), 1);
        return failed(why);
    }
    auto group = std::make_shared<JobGroup>();
    group->job = std::move(job);
    group->stdin_write = std::move(in.ours);
    auto channel = std::make_shared<ChildEventChannel>(io, kEventsInFlight);
    auto end = std::make_shared<StreamEnd>();
    end->channel = channel;
    const auto pid = static_cast<pid_t>(info.dwProcessId);
    asio::co_spawn(io, reap(std::move(*exit_watch), group, end, launch.on_exit), asio::detached);
    asio::co_spawn(io, read_lines<StdoutLine>(std::move(*out_pipe), launch.max_line_bytes, end), asio::detached);
    asio::co_spawn(io, read_lines<StderrLine>(std::move(*err_pipe), launch.max_line_bytes, end), asio::detached);
    return SpawnedChild{ChildHandle(pid, std::move(group)), channel};
}

}  // namespace quillmeadow::supervisor
