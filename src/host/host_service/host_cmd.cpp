// The bodies of `zelk host invite|users|kick|status`: short-lived commands on
// their own connection to the host's database, beside a running host.

#include "host/host_service/host_cmd.hpp"

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::host {

namespace {

std::string paint(bool on, std::string_view code, std::string_view t) {
  return on ? "\x1b[" + std::string(code) + "m" + std::string(t) + "\x1b[0m" : std::string(t);
}

}  // namespace

void invite(const repo::Context& ctx, const InviteArgs& args, const Output& o) {
  const Paths paths = dirs_path(ctx);
  const bool c = o.colour;
  auto db = host_db::init_db(paths.db(), ctx.clock);
  if (!db) {
    o.err << paint(c, "1;31", "✗") << " Cannot open mothership database: " << db.error().message << "\n";
    return;
  }
  auto org = host_db::first_org_id(**db);
  if (!org || !*org) {
    o.err << paint(c, "1;31", "✗") << " No organization found. Start the mothership first with: zelk host start\n";
    return;
  }
  auto user = host_db::first_user_id(**db);
  const std::string creator = user && *user ? **user : "unknown";
  auto code = host_db::create_invite_code(**db, **org, creator, args.for_user, args.max_uses, args.expires_hours);
  if (!code) {
    o.err << paint(c, "1;31", "✗") << " Failed to create invite: " << code.error().message << "\n";
    return;
  }
  std::string fp;
  if (auto text = fs::read_file(paths.fingerprint(), {.max_bytes = 4096}); text && json::is_valid_utf8(*text))
    fp = std::string(text::trim(*text));
  const std::string url = std::string(fp.empty() ? "http" : "https") + "://" + detect_local_ip() + ":7700";
  const std::string token = JoinToken{url, code->code, fp}.encode();
  auto& out = o.out;
  out << "\n  " << paint(c, "1;32", "✓") << " Join token generated\n";
  if (code->for_username) out << "  " << paint(c, "1", "🔒") << " Locked to: " << paint(c, "36", *code->for_username) << "\n";
  out << "  " << paint(c, "2", "•") << " Uses: " << code->uses << "/" << code->max_uses << "\n";
  out << "  " << paint(c, "2", "•") << " Expires: " << code->expires_at << "\n";
  out << "\n  Send this to your teammate:\n\n";
  out << "    zelk join " << token << "\n\n";
}

void list_users(const repo::Context& ctx, const Output& o) {
  const bool c = o.colour;
  auto db = host_db::init_db(dirs_path(ctx).db(), ctx.clock);
  if (!db) {
    o.err << paint(c, "1;31", "✗") << " Cannot open database: " << db.error().message << "\n";
    return;
  }
  auto users = host_db::list_users(**db);
  const std::vector<host_db::UserListing> none;
  const auto& list = users ? *users : none;
  o.out << "\n  " << paint(c, "1", "👥") << " Registered users (" << list.size() << ")\n";
  for (const auto& u : list) {
    const auto t = u.created_at.find('T');
    o.out << "    " << paint(c, "2", "•") << " " << paint(c, "36", u.username) << " "
          << paint(c, "2", "(joined " + u.created_at.substr(0, t) + ")") << "\n";
  }
  o.out << "\n";
}

void kick(const repo::Context& ctx, const std::string& username, const Output& o) {
  const bool c = o.colour;
  auto db = host_db::init_db(dirs_path(ctx).db(), ctx.clock);
  if (!db) {
    o.err << paint(c, "1;31", "✗") << " Cannot open database: " << db.error().message << "\n";
    return;
  }
  auto user = host_db::get_user_by_username(**db, username);
  if (!user || !*user) {
    o.out << paint(c, "1;31", "✗") << " User '" << username << "' not found\n";
    return;
  }
  // One transaction: the user goes with every token and membership, or not at all.
  auto tx = host_db::Transaction::begin(**db);
  auto removed = tx ? host_db::delete_user(**db, (*user)->id) : Result<void>(std::unexpected(tx.error()));
  if (removed) removed = tx->commit();
  if (!removed) {
    o.err << paint(c, "1;31", "✗") << " Failed to remove user '" << username << "': " << removed.error().message << "\n";
    return;
  }
  o.out << paint(c, "1;32", "✓") << " User '" << username << "' removed from mothership\n";
}

void status_report(const repo::Context& ctx, const Output& o) {
  const bool c = o.colour;
  o.out << "\n  " << "Zelk " << paint(c, "1", "Mothership") << " Status\n";
  daemon_status(ctx, o);
  const Paths paths = dirs_path(ctx);
  std::error_code ec;
  if (!std::filesystem::exists(paths.db(), ec)) {
    o.out << "  " << paint(c, "34", "ℹ") << " Database not found. Run: zelk host start\n";
  } else if (auto db = host_db::init_db(paths.db(), ctx.clock)) {
    auto users = host_db::count_users(**db);
    auto repos = host_db::count_repos(**db);
    auto peers = host_db::count_active_peers(**db);
    o.out << "  " << paint(c, "2", "•") << " Database: " << paths.db().string() << "\n";
    o.out << "  " << paint(c, "2", "•") << " Registered users: " << paint(c, "36", std::to_string(users ? *users : 0))
          << "\n";
    o.out << "  " << paint(c, "2", "•") << " Tracked repos: " << paint(c, "36", std::to_string(repos ? *repos : 0))
          << "\n";
    o.out << "  " << paint(c, "2", "•") << " Active peers (2m): "
          << paint(c, "32", std::to_string(peers ? *peers : 0)) << "\n";
  }
  o.out << "\n";
}

}  // namespace zelk::host
