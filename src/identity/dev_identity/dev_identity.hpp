#pragma once
// The developer at this checkout, from git configuration; stamped into
// records as `developer` (the e-mail) and `developer_handle`.

#include <filesystem>
#include <string>

#include "zelk/repo.hpp"

struct git_repository;

namespace zelk::dev_identity {

struct DevIdentity {
  std::string email;   // user.email, trimmed and lower-cased; empty when unavailable
  std::string handle;  // the e-mail up to its first "@" (all of it without one)
  std::string name;    // user.name, trimmed, case kept
  friend bool operator==(const DevIdentity&, const DevIdentity&) = default;
};

// From the repository found upwards from dir, with git's configuration
// levels; all empty outside a repository. Never fails.
DevIdentity dev_identity(const std::filesystem::path& dir);
// The same from a repository already opened (none: all empty).
DevIdentity dev_identity_in(git_repository* repo);

// A person's display name for what they sign or record: git user.name of the
// repository at the context's directory (none when it is empty), else the
// context's USER (even empty), else "unknown".
std::string git_user(const repo::Context& context);

}  // namespace zelk::dev_identity
