// Adding publisher keys to the user's trust store.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/plugin_cmd/dev.hpp"
#include "zelk/crypto.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"
#include "zelk_test/support.hpp"

namespace zelk::plugin_cmd {
namespace {

// Each addition reads the store, adds one key and writes it back: additions made at the same
// time by several processes (a keygen in one terminal, a trust in another) must all stay.
TEST(PluginTrust, ConcurrentAdditionsKeepEveryKey) {
  zelk_test::TempDir home;
  repo::Context context = repo::Context::at(home.path());
  context.home = home.path();
  constexpr int kWriters = 8;
  constexpr int kEach = 6;
  std::vector<std::vector<std::string>> keys(kWriters);
  std::set<std::string> ids;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      const auto key = zelk_attestation::SigningKey::generate();
      const auto pub = key.verifying_key().to_bytes();
      keys[w].push_back(crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(pub.data()), pub.size())));
      ids.insert(key.key_id());
    }
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        std::ostringstream out, err;
        if (!dev::trust("publisher-" + std::to_string(w), keys[w][i], context, Streams{out, err})) ++failures[w];
      }
    });
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  auto path = zelk_plugin_sign::TrustStore::default_path(context.home);
  ASSERT_TRUE(path);
  auto store = zelk_plugin_sign::TrustStore::load(*path);
  ASSERT_TRUE(store) << store.error().message;
  std::set<std::string> kept;
  for (const auto& k : store->keys) kept.insert(k.key_id);
  EXPECT_EQ(kept, ids);
}

}  // namespace
}  // namespace zelk::plugin_cmd
