/*
 * Runs permission checks without root's rights. asOrdinaryUser looks up the account, forks, gives
 * up root in the child and brings the body's text back through a pipe. handToOrdinaryUser has to
 * run before that, in the parent, which still may change owners. Without root the ids stay as they
 * are, but the body runs in a child all the same, so its changes to memory do not reach the
 * caller.
 */
#include "tests/support/ordinary_user.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

namespace mirovell::test {

namespace fs = std::filesystem;

OrdinaryUser ordinaryUser() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  // Looked up once, before any fork: getpwnam is not safe in a child of a threaded process.
  static const OrdinaryUser nobody = [] {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means that there is no such entry, so both are tested.
    // An error, such as a buffer too small for the entry, ends in the fallback as well.
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
      return OrdinaryUser{found->pw_uid, found->pw_gid};
    return OrdinaryUser{65534, 65534};
  }();
  return nobody;
}

void handToOrdinaryUser(const fs::path& path) {
  if (::geteuid() != 0) return;
  const OrdinaryUser user = ordinaryUser();
  auto give = [&](const fs::path& p) {
    if (::lchown(p.c_str(), user.uid, user.gid) != 0)
      throw std::system_error(errno, std::generic_category(), "handToOrdinaryUser: '" + p.string() + "'");
  };
  give(path);
  std::error_code ec;
  // symlink_status does not follow links: a path that is itself a link to a directory is handed
  // over, but the directory behind it is not walked.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path), end = fs::recursive_directory_iterator(); it != end; ++it)
    give(it->path());
}

bool becomeOrdinaryUser() {
  if (::geteuid() != 0) return true;
  const OrdinaryUser user = ordinaryUser();
  // Groups first: once the user id is given up, they can no longer be changed.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 && ::geteuid() != 0;
}

std::string asOrdinaryUser(const std::function<std::string()>& body) {
  (void)ordinaryUser();
  int fds[2];
  if (::pipe(fds) != 0) return std::string("asOrdinaryUser: pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("asOrdinaryUser: fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (!becomeOrdinaryUser()) {
      result = std::string("the child could not become an ordinary user: ") + std::strerror(errno);
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("the body threw: ") + e.what();
      } catch (...) {
        result = "the body threw something that is not a std::exception";
      }
    }
    const char* at = result.data();
    std::size_t left = result.size();
    // A write may take fewer bytes than it was offered, so the loop goes on from where the last
    // one stopped.
    while (left > 0) {
      const ssize_t put = ::write(fds[1], at, left);
      if (put <= 0) break;
      at += put;
      left -= static_cast<std::size_t>(put);
    }
    ::close(fds[1]);
    ::_exit(0);  // no destructors, no atexit handlers of the parent's objects
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  // Read to the end before waiting: a text larger than the pipe holds blocks the child in write,
  // and a parent already in waitpid would never empty it. The end is seen only because the parent
  // has closed its own writing end.
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that dies inside the body has written nothing, and an empty text would read as
  // success.
  if (WIFSIGNALED(status)) return result + "the child was killed by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return result + "the child ended with status " + std::to_string(WEXITSTATUS(status));
  return result;
}

}  // namespace mirovell::test
