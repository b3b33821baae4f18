// Where an output name leads, and the file written there: a temporary
// beside the file, renamed over it once complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace nolcnv_tools {

// "-" as an output name: standard output.
inline constexpr const char* kStandardStream = "-";

struct OutputTarget {
  std::string shown;  // the name as given, for messages
  std::string path;   // the regular file replaced, or the new name; empty: standard output
  bool exists = false;
  dev_t device = 0;  // of the file replaced
  mode_t mode = 0;
  ino_t inode = 0;
  bool to_stdout() const { return path.empty(); }
};

// Resolves an output name: "-" is standard output; a name that leads, through
// any symbolic links, to a regular file is that file (written through, the
// links kept); a name that does not exist, in a folder that does, is new.
// Anything else (a dangling link, a link loop, a FIFO, a device, a folder, a
// name too long) throws ToolError with status 2, nothing touched.
OutputTarget resolve_output(const std::string& name);

// Throws ToolError (status 2) when the target is the input file itself,
// under any name (hard or symbolic links included).
void check_not_input(const OutputTarget& target, const std::string& input);

// Signals that end the tool (SIGINT, SIGTERM, SIGHUP) remove the temporary
// being written, then end it by the same signal. Signals ignored when the
// tool started stay ignored. SIGXFSZ is ignored: a write beyond the file
// size limit fails like any other.
void remove_temporary_on_signals();

// The output being written. Failures throw ToolError (status 1); the
// temporary is removed and an earlier file of the name left as it was.
class OutputFile {
 public:
  explicit OutputFile(const OutputTarget& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const { return f_; }
  void write(const void* p, size_t n);
  [[noreturn]] void fail(const std::string& what);
  // Flushes, closes and renames the temporary into place.
  void close();

 private:
  void discard();
  OutputTarget target_;
  std::string temp_;
  FILE* f_ = nullptr;
};

// Flushes standard output; throws ToolError (status 1) when anything
// written to it failed.
void finish_stdout();

}  // namespace nolcnv_tools
