// Failures of the tools: a one-line message and the exit status it maps to.
#pragma once

#include <new>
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

// Runs the work for one input so that whatever fails in it is that input's
// error: the tool's own errors pass as they are, anything else (memory, the
// standard library) becomes an input error naming the file.
template <typename Fn>
void for_input(const std::string& path, Fn&& fn) {
  try {
    fn();
  } catch (const ToolError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw input_error(path, "out of memory");
  } catch (const std::exception& e) {
    throw input_error(path, e.what());
  }
}

// A tool's main: whatever escapes its work ends the tool with the
// message, said as the tool says things, and the status it maps to.
template <typename Run, typename Say>
int guarded_main(Run&& run, Say&& say) {
  try {
    return run();
  } catch (const ToolError& e) {
    say(e.what());
    return e.status;
  } catch (const std::exception& e) {
    say(e.what());
    return kExitFailure;
  }
}

}  // namespace nolcnv_tools
