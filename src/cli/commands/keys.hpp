#pragma once
// zelk keys: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::keys {

// A passphrase given as "-", or not given, is read by the command, not here: from a terminal
// without echo, else from standard input.
struct Init {
  std::optional<std::string> passphrase;
};
struct Show {};
struct Unlock {
  std::string org_slug;
  std::optional<std::string> passphrase;
};
struct Rotate {
  std::string org_slug;
};
struct Export {
  std::string out;
};
struct Import {
  std::string file;
};
struct SigstoreVerify {
  std::string manifest;
  std::optional<std::string> pubkey_b64;
};
struct SigstoreSign {
  std::string manifest;
  std::optional<std::string> out;
};
struct RekorPublish {
  std::string manifest;
  std::string rekor_url;
  std::optional<std::string> out;
};
struct RekorVerify {
  std::string manifest;
  std::optional<std::string> sidecar;
};
struct SigstoreRotate {
  bool json = false;
};
struct SigstorePull {
  bool json = false;
};
struct SigstoreStatus {
  bool json = false;
};
using KeysAction = std::variant<Init, Show, Unlock, Rotate, Export, Import, SigstoreVerify, SigstoreSign,
                                RekorPublish, RekorVerify, SigstoreRotate, SigstorePull, SigstoreStatus>;
struct Keys {
  KeysAction command;
};
Result<Keys> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::keys
