// Failures of the tools: a one-line message and the exit status it maps to.
#pragma once

#include <stdexcept>
#include <string>

namespace nolcnv_tools {

// Exit statuses: usage and input errors (bad option, missing or malformed
// file, size that does not match the geometry) are 2, every other failure
// (writing the output, a library call refusing) is 1.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct ToolError : std::runtime_error {
  ToolError(int status_, const std::string& message)
      : std::runtime_error(message), status(status_) {}
  int status;
};

inline ToolError input_error(const std::string& path, const std::string& what) {
  return ToolError(kExitUsage, path + ": " + what);
}

}  // namespace nolcnv_tools
