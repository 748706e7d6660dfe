#pragma once
// The cloud account: `zelk connect` signs in with a device code the user
// approves in a browser, `zelk whoami` asks whom the stored token belongs to,
// `zelk disconnect` forgets the token. These three read and write the stored
// address and token of the global configuration only: ZELK_CLOUD_URL and
// ZELK_CLOUD_TOKEN do not steer them, so a token is never stored for, or
// sent to, an address that came from the environment.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::cloud_connect {

// Where the commands write and whether styles are allowed there.
struct Io {
  std::ostream& out;
  bool colour = false;
};

// What sign-in needs of the world around it; the caller gives the real ones
// (tests give stand-ins).
struct Hooks {
  // Opens an approval page; only ever called with an http(s) address.
  std::function<void(const std::string& url)> open_url;
  // Installs the background sync daemon: its description, or why not.
  std::function<Result<std::string>()> install_daemon;
  // The pause between polls.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The client name sent at the start of a sign-in: "zelk-cli v<version> on <os>".
std::string client_name();

// Whether `url` is an http or https address (scheme compared without case):
// the only kind sign-in hands to a browser.
bool is_web_url(std::string_view url);

// Opens `url` with the desktop's opener (xdg-open on PATH from the context),
// without a shell; does nothing for any address that is not http(s).
// Whether it worked is not reported: the page's address is printed anyway.
void open_in_browser(const repo::Context& context, const std::string& url);

// The device-code sign-in against `address` (else the stored address, else
// the public web address). On approval the address, token and sync switch
// are saved through the configuration's locked update; the token is never
// printed. The error's message is the line the command shows after "✗".
Result<void> connect(const repo::Context& context, const std::optional<std::string>& address, bool no_browser,
                     const Io& io, const Hooks& hooks);

// The account and organisations of the stored token (GET /api/v2/me).
Result<void> whoami(const repo::Context& context, const Io& io);

// Clears the stored token; the address and sync switch stay.
Result<void> disconnect(const repo::Context& context, const Io& io);

}  // namespace zelk::cloud_connect
