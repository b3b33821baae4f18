/*
 * Writes an output so that its name shows either the earlier file or the complete new one.
 * resolve_output turns a name into a real path and refuses what is not a regular file or a new
 * name, and check_not_input keeps the input from being replaced. OutputFile then writes a
 * temporary in the same folder, which close() renames into place and any other ending removes.
 * g_temporary shares the temporary's name with the signal handler that remove_temporary_on_signals
 * installs.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool_error.h"

namespace nolcnv_tools {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kTempSuffix[] = ".XXXXXX";

// The temporary being written, for the signal handler: set and cleared
// with the ending signals blocked, so the handler sees a whole name or
// none.
std::atomic<const char*> g_temporary{nullptr};
// A signal handler may use an atomic only if it is lock-free; one built on a lock could deadlock
// against the code it interrupted.
static_assert(std::atomic<const char*>::is_always_lock_free);

// Restricted to calls that are allowed in a signal handler. Restoring the default action and
// raising the signal again lets the parent see a process ended by that signal, not an ordinary
// exit.
extern "C" void end_by_signal(int sig) {
  if (const char* t = g_temporary.load()) unlink(t);
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // delivered, by the default action, once this returns
}

// Blocks the ending signals for its lifetime.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  // Puts the earlier mask back instead of unblocking the three signals, so one that was blocked
  // before stays blocked. A signal that arrived meanwhile is delivered now.
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

std::string file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

ToolError refused(const std::string& name, const std::string& why) {
  return ToolError(kExitUsage,
                   name + ": " + why + " (only a regular file or a new name is written)");
}

}  // namespace

OutputTarget resolve_output(const std::string& name) {
  OutputTarget t;
  t.shown = name;
  if (name == kStandardStream) return t;
  if (name.empty()) throw ToolError(kExitUsage, "empty output name");
  // An existing name is resolved through its links, so the later rename replaces the file a link
  // points to and leaves the link itself.
  if (std::unique_ptr<char, decltype(&std::free)> real{realpath(name.c_str(), nullptr),
                                                       &std::free}) {
    struct stat st;
    if (stat(real.get(), &st) != 0) throw refused(name, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw refused(name, file_kind(st.st_mode));
    t.path = real.get();
    t.exists = true;
    t.device = st.st_dev;
    t.inode = st.st_ino;
    t.mode = st.st_mode;
    return t;
  }
  // Saved at once, because the lstat below may overwrite errno.
  const int e = errno;
  struct stat st;
  // realpath reports ENOENT for a new name and for a dangling link alike. lstat does not follow
  // the link and so tells them apart.
  if (e == ENOENT && lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    throw refused(name, "a symbolic link to nothing");
  if (e == ELOOP) throw refused(name, "symbolic links that loop");
  if (e != ENOENT) throw refused(name, std::strerror(e));
  // A new name: its folder must exist (and is resolved, so that the
  // temporary lands beside the file whatever links lead there).
  const auto slash = name.find_last_of('/');
  // "out.png" gives ".", "/out.png" gives "/" and "a/b/out.png" gives "a/b".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::unique_ptr<char, decltype(&std::free)> real{realpath(folder.c_str(), nullptr), &std::free};
  if (!real || stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw ToolError(kExitUsage, name + ": the folder " + folder + " does not exist");
  if (base.empty()) throw refused(name, "names a folder");
  t.path = std::string(real.get()) + (std::strcmp(real.get(), "/") == 0 ? "" : "/") + base;
  return t;
}

// Device and inode identify the file itself, so the input is recognised under another path, a
// symbolic link or a hard link. A target that does not exist yet cannot be the input.
void check_not_input(const OutputTarget& target, const std::string& input) {
  struct stat st;
  if (!target.exists || input == kStandardStream || stat(input.c_str(), &st) != 0) return;
  if (st.st_dev == target.device && st.st_ino == target.inode)
    throw ToolError(kExitUsage,
                    target.shown + ": is the input file " + input + " (it would be replaced)");
}

void remove_temporary_on_signals() {
  // A file size limit (ulimit -f) then fails the write with EFBIG instead
  // of ending the tool, and the temporary goes as after any failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int s : kEndingSignals) {
    struct sigaction old;
    // A signal that was already ignored stays ignored, as SIGHUP is under nohup.
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = end_by_signal;
    sigemptyset(&act.sa_mask);
    // Blocks the other ending signals while the handler runs, so a second one cannot interrupt the
    // removal.
    for (int other : kEndingSignals) sigaddset(&act.sa_mask, other);
    sigaction(s, &act, nullptr);
  }
}

OutputFile::OutputFile(const OutputTarget& target) : target_(target) {
  if (target_.to_stdout()) {
    f_ = stdout;
    return;
  }
  // "." + name + ".XXXXXX" within NAME_MAX: a long name is shortened.
  const auto slash = target_.path.find_last_of('/');
  std::string base = target_.path.substr(slash + 1);
  // sizeof counts the terminating zero, hence the - 1. With a NAME_MAX of 255 this leaves 255 - 1
  // - 7 = 247 bytes for the name.
  const size_t room = NAME_MAX - 1 - (sizeof kTempSuffix - 1);
  if (base.size() > room) base.resize(room);
  temp_ = target_.path.substr(0, slash + 1) + "." + base + kTempSuffix;
  // Permissions as a plain create would give, or the replaced file's, but
  // never its set-ID or sticky bits.
  mode_t mode;
  if (target_.exists) {
    mode = target_.mode & 0777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int fd;
  {
    // Creating the file and publishing its name happen with the signals held; one arriving between
    // the two would leave the temporary behind. mkstemp fills in the X's within temp_, whose
    // buffer g_temporary then points to, so temp_ must stay unchanged until the pointer is
    // cleared.
    SignalsHeld held;
    fd = mkstemp(temp_.data());
    if (fd >= 0) g_temporary.store(temp_.c_str());
  }
  if (fd < 0)
    throw ToolError(kExitFailure, target_.shown + ": cannot create: " + std::strerror(errno));
  // mkstemp creates the file readable and writable by its owner only, so the mode is set
  // explicitly.
  f_ = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!f_) {
    const int e = errno;
    ::close(fd);
    // The destructor does not run for an object whose constructor throws, so the temporary is
    // removed here.
    discard();
    throw ToolError(kExitFailure, target_.shown + ": cannot create: " + std::strerror(e));
  }
}

// May be called repeatedly: fail() calls it and the destructor does again. After a successful
// close() both members are empty and nothing is removed.
void OutputFile::discard() {
  if (f_ && f_ != stdout) std::fclose(f_);
  f_ = nullptr;
  if (temp_.empty()) return;
  SignalsHeld held;
  unlink(temp_.c_str());
  g_temporary.store(nullptr);
  temp_.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& what) {
  discard();
  throw ToolError(kExitFailure,
                  (target_.to_stdout() ? "standard output" : target_.shown) + ": " + what);
}

void OutputFile::write(const void* p, size_t n) {
  if (std::fwrite(p, 1, n, f_) != n) fail(std::string("write error: ") + std::strerror(errno));
}

// Has to be called for the output to appear, since destroying the object without it discards the
// temporary. Buffered data may first fail to be written in fclose, so its result decides whether
// the rename happens.
void OutputFile::close() {
  if (target_.to_stdout()) {
    f_ = nullptr;
    finish_stdout();
    return;
  }
  FILE* g = f_;
  // Cleared before fclose, because fail() reaches discard(), which would otherwise close the
  // stream a second time.
  f_ = nullptr;
  if (std::fclose(g) != 0) fail(std::string("write error: ") + std::strerror(errno));
  // Held so that the rename and the clearing of g_temporary count as one step for the handler.
  SignalsHeld held;
  if (std::rename(temp_.c_str(), target_.path.c_str()) != 0) {
    const int e = errno;
    unlink(temp_.c_str());
    g_temporary.store(nullptr);
    temp_.clear();
    throw ToolError(kExitFailure, target_.shown + ": cannot replace: " + std::strerror(e));
  }
  g_temporary.store(nullptr);
  temp_.clear();
}

// fflush reports a failure of what is still buffered, and ferror one left by an earlier write.
void finish_stdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw ToolError(kExitFailure,
                    std::string("standard output: write error: ") + std::strerror(errno));
}

}  // namespace nolcnv_tools
