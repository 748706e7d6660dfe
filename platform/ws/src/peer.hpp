#pragma once
// How a client of this library judges a TLS server once its handshake is
// done: the certificate verifies against the system's roots (or is the one
// pinned) and names the host the client asked for.

#include <openssl/ssl.h>

#include <optional>
#include <string>

namespace zelk::ws::detail {

// Whether the peer of a finished TLS handshake may be talked to; the reason when not. `host` is
// a name or an address (an IPv6 one without brackets).
std::optional<std::string> judge_peer(SSL* ssl, const std::string& host, const std::optional<std::string>& pin);

// Sends the server name in the handshake for a host name (never for an address).
void name_server(SSL* ssl, const std::string& host);

}  // namespace zelk::ws::detail
