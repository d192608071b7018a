#pragma once
// The test program started again as a child playing a role (its first
// argument "qm-role:<role>"): lines, echo, env, link, sleep, parent, shell.

#include "supervisor/child_process.hpp"

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmeadow::fakes::roles {

inline constexpr const char* kRole = "qm-role:";

// The running test program.
std::filesystem::path self();

// A launch of this program in `role`.
supervisor::LaunchDescription as(const std::string& role, std::vector<std::string> args = {});

// Starts this program in `role` directly, inheriting only `out` as its
// standard output; its id, and its handles in `kept` when given.
DWORD start_self(const std::string& role, HANDLE out = nullptr, PROCESS_INFORMATION* kept = nullptr);

}  // namespace quillmeadow::fakes::roles
