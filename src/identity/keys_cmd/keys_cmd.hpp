#pragma once
// The `zelk keys` verbs of the end-to-end keys: create, show, export and
// import the local identity, ask the cloud service to rotate an
// organisation's content key, and unlock that key (fetched wrapped to the
// identity, unwrapped here, cached and made active).

#include <ostream>
#include <string>

#include "config/config.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::keys_cmd {

struct KeysCommand {
  enum class Kind { init, show, unlock, rotate, export_identity, import_identity };
  Kind kind = Kind::show;
  std::string passphrase;  // init, unlock
  std::string org_slug;    // unlock, rotate
  std::string path;        // export (--out), import (--file)
};

// Files under the context's directory; what it prints goes to `out`.
Result<void> run_keys(const repo::Context& context, const config::ZelkConfig& config, const KeysCommand& command,
                      std::ostream& out);

}  // namespace zelk::keys_cmd
