#pragma once
// Permission cases as an ordinary user, also where the tests run as root (as CI does): root writes
// through every permission bit, so a refusal that rests on them is provoked in a child that has
// given up root for an unprivileged account.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace mirovell::test {

struct OrdinaryUser {
  uid_t uid;
  gid_t gid;
};

// This process's user when it is not root; otherwise the account "nobody" (65534 where the
// account database has none).
OrdinaryUser ordinaryUser();

// Gives `path` and everything below it (links themselves, not what they point at) to the ordinary
// user, so that a child running as that user may create and remove files there. Nothing to do
// when this process is not root.
void handToOrdinaryUser(const std::filesystem::path& path);

// In a child process: drops every group and takes the ordinary user's ids. Returns false when the
// system refuses (the child must then end without running anything).
bool becomeOrdinaryUser();

// Runs `body` in a forked child as the ordinary user. Returns what the body returned: empty when
// everything it checked holds, otherwise what did not. A child that cannot drop root, throws, or
// ends any other way gives a text saying so.
std::string asOrdinaryUser(const std::function<std::string()>& body);

}  // namespace mirovell::test
