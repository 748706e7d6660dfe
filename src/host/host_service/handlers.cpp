// The host's core routes: registration, login and joining (public), and
// under /api/v1 tokens, organisations, members and repositories.
//
// Every handler runs its statements in one transaction under the database
// lock, so a request that fails part-way leaves nothing behind. bcrypt (a
// quarter of a second at cost 12) runs before the lock is taken, with the
// deciding look-ups repeated under it, so other requests never wait for a
// hash.

#include "host/host_service/handlers.hpp"

#include <algorithm>
#include <semaphore>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::host {

namespace {

using httpd::Request;
using httpd::Response;

// ---- replies and records ----

const json::Record<host_db::Organization>& org_json() {
  using O = host_db::Organization;
  // Built on the first call and shared by later ones; initialisation of a local static is
  // thread-safe, so workers may race to it. The quoted names are what clients read in the reply.
  static const json::Record<O> r{{.type_name = "struct Organization"},
                                 {json::field("id", &O::id, json::as_text), json::field("slug", &O::slug, json::as_text),
                                  json::field("name", &O::name, json::as_text),
                                  json::field("created_at", &O::created_at, json::as_text),
                                  json::field("updated_at", &O::updated_at, json::as_text)}};
  return r;
}

const json::Record<host_db::Repo>& repo_json() {
  using R = host_db::Repo;
  // github_repo_id is declared nullable because a repository may have no such number; the other
  // fields are always written from plain members.
  static const json::Record<R> r{
      {.type_name = "struct Repo"},
      {json::field("id", &R::id, json::as_text), json::field("org_id", &R::org_id, json::as_text),
       json::field("github_full_name", &R::github_full_name, json::as_text),
       json::nullable("github_repo_id", &R::github_repo_id, json::as_i64),
       json::field("default_branch", &R::default_branch, json::as_text),
       json::field("is_active", &R::is_active, json::as_bool), json::field("created_at", &R::created_at, json::as_text)}};
  return r;
}

// This and the request types below are filled from the body through the matching record further
// down. A std::optional member pairs with a nullable field there, and a plain member with a
// required one, so handlers may use plain members without testing for presence.
struct RegisterRequest {
  std::string username;
  std::string password;
  std::optional<std::string> email;
};
struct LoginRequest {
  std::string username;
  std::string password;
};
struct JoinRequest {
  std::string code;
  std::string username;
  std::string password;
};
struct CreateTokenRequest {
  std::string org_slug;
  std::optional<std::string> label;
};
struct CreateOrgRequest {
  std::string slug;
  std::optional<std::string> name;
};
struct AddMemberRequest {
  std::string username;
  std::optional<std::string> role;
};
struct RegisterRepoRequest {
  std::string repo_name;
};

// The shape the request records share. The two reply records above set only the type name and
// leave the rest at its default.
constexpr json::RecordShape shape(std::string_view name) { return {.type_name = name, .array_form = true}; }

const json::Record<RegisterRequest> kRegister{
    shape("struct RegisterRequest"),
    {json::field("username", &RegisterRequest::username, json::as_text, json::Need::required),
     json::field("password", &RegisterRequest::password, json::as_text, json::Need::required),
     json::nullable("email", &RegisterRequest::email, json::as_text)}};
const json::Record<LoginRequest> kLogin{
    shape("struct LoginRequest"),
    {json::field("username", &LoginRequest::username, json::as_text, json::Need::required),
     json::field("password", &LoginRequest::password, json::as_text, json::Need::required)}};
const json::Record<JoinRequest> kJoin{
    shape("struct JoinRequest"),
    {json::field("code", &JoinRequest::code, json::as_text, json::Need::required),
     json::field("username", &JoinRequest::username, json::as_text, json::Need::required),
     json::field("password", &JoinRequest::password, json::as_text, json::Need::required)}};
const json::Record<CreateTokenRequest> kCreateToken{
    shape("struct CreateTokenRequest"),
    {json::field("org_slug", &CreateTokenRequest::org_slug, json::as_text, json::Need::required),
     json::nullable("label", &CreateTokenRequest::label, json::as_text)}};
const json::Record<CreateOrgRequest> kCreateOrg{
    shape("struct CreateOrgRequest"),
    {json::field("slug", &CreateOrgRequest::slug, json::as_text, json::Need::required),
     json::nullable("name", &CreateOrgRequest::name, json::as_text)}};
const json::Record<AddMemberRequest> kAddMember{
    shape("struct AddMemberRequest"),
    {json::field("username", &AddMemberRequest::username, json::as_text, json::Need::required),
     json::nullable("role", &AddMemberRequest::role, json::as_text)}};
const json::Record<RegisterRepoRequest> kRegisterRepo{
    shape("struct RegisterRepoRequest"),
    {json::field("repo_name", &RegisterRepoRequest::repo_name, json::as_text, json::Need::required)}};

Response ok_json(const Json& j) { return Response::json(200, j); }

// A password crypt(3) would cut short at a NUL, or a name or password too
// short to be one.
bool acceptable_account(const std::string& username, const std::string& password) {
  // Lengths are counted in bytes, not characters: a user name of one two-byte UTF-8 letter passes
  // the minimum of 2. Registration and joining both ask this before they take a lock or a bcrypt
  // slot.
  return username.size() >= 2 && password.size() >= 6 && password.find('\0') == std::string::npos;
}

// bcrypt runs beside the request workers, a few at a time, so a burst of
// sign-ins cannot occupy every worker and stall the quick routes.
std::counting_semaphore<64>& bcrypt_slots() {
  // Half the hardware threads, held between 2 and 8: 4 threads give 2 slots, 12 give 6 and 64 give
  // 8. hardware_concurrency may answer 0 when it cannot tell, which the lower bound turns into 2.
  // The 64 in the type is only a ceiling for the count.
  static std::counting_semaphore<64> slots(std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency() / 2, 2, 8));
  return slots;
}
// Waits for a free slot when constructed and gives it back on every way out of the scope. Copying
// is deleted because a copy would release a slot it never acquired.
struct BcryptSlot {
  BcryptSlot() { bcrypt_slots().acquire(); }
  ~BcryptSlot() { bcrypt_slots().release(); }
  BcryptSlot(const BcryptSlot&) = delete;
  BcryptSlot& operator=(const BcryptSlot&) = delete;
};

// Call this and verify_slowly without holding db_mutex: the wait for a slot comes on top of the
// hash itself, and every request that needs the database would wait along with it.
Result<std::string> hash_slowly(const MothershipState& s, const std::string& password) {
  BcryptSlot slot;
  return hash_password(password, s.bcrypt_cost);
}
// The result has three outcomes that callers keep apart: an error means the check could not be
// made and is answered 500, while false means a wrong password and is answered 401.
Result<bool> verify_slowly(const std::string& password, const std::string& stored) {
  BcryptSlot slot;
  return verify_password(password, stored);
}

// The credentials a new or joining account receives: a session token and an
// API token for the organisation (stored by digest only).
struct Credentials {
  std::string jwt;
  std::string api_token;
};
// A token row that could not be stored is not fatal here: the session token
// is the account's credential, and another API token can be issued.
Credentials issue_credentials(MothershipState& s, const std::string& user_id, const std::string& username,
                              const std::string& org_id) {
  // The caller holds db_mutex and has a transaction open, so the token row is kept or dropped
  // together with the account. The returned values must not be sent before that transaction
  // commits. The clear API token exists only in this return value, since the row gets its digest.
  Credentials c{create_jwt(s.jwt_secret, user_id, username, s.now_seconds()), generate_api_token()};
  static_cast<void>(host_db::create_api_token(*s.db, user_id, org_id, hash_api_token(c.api_token), "default"));
  return c;
}

// ---- public routes ----

Response register_user(MothershipState& s, Request& req) {
  // The error side of read_body is already a finished reply, so it is passed on as it is.
  auto body = read_body(req, kRegister);
  if (!body) return std::move(body.error());
  if (!acceptable_account(body->username, body->password)) return status_only(400);
  // The personal organisation takes the lower-cased name. "Ann" and "ann" therefore want the same
  // slug, and whoever registers second is refused with 409 even if the user look-up tells the two
  // names apart.
  const std::string slug = text::to_lower(body->username);
  // A name or organisation that is taken is refused before any hashing.
  auto taken = [&]() -> std::optional<unsigned> {
    auto user = host_db::get_user_by_username(*s.db, body->username);
    if (user && *user) return 409;
    auto org = host_db::get_org_by_slug(*s.db, slug);
    if (!org) return 500;
    if (*org) return 409;
    return std::nullopt;
  };
  {
    // Taken in a block of its own so that it is released before bcrypt starts. taken() does no
    // locking itself and relies on this lock, and on the later one, being held.
    std::lock_guard lock(s.db_mutex);
    if (auto code = taken()) return status_only(*code);
  }
  auto hash = hash_slowly(s, body->password);
  if (!hash) return status_only(500);

  std::lock_guard lock(s.db_mutex);
  // Declared after the lock and therefore destroyed before it: on an early return the unfinished
  // transaction ends while the database is still held.
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  // Two requests for one name can both pass the first check and hash side by side. The one that
  // gets the lock second finds the name taken here and answers 409.
  if (auto code = taken()) return status_only(*code);
  auto user = host_db::create_user(*s.db, body->username, *hash, body->email);
  if (!user) return status_only(500);
  auto org = host_db::create_org(*s.db, slug, body->username);
  if (!org) return status_only(500);
  // A membership that cannot be added is skipped, as a secondary step.
  static_cast<void>(host_db::add_org_member(*s.db, org->id, user->id, "owner"));
  const Credentials creds = issue_credentials(s, user->id, user->username, org->id);
  // Nothing is reported until the commit succeeds; otherwise a client could hold a session token
  // naming a user that was never stored.
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"},
                      {"user_id", user->id},
                      {"username", user->username},
                      {"org_slug", slug},
                      {"jwt", creds.jwt},
                      {"api_token", creds.api_token}});
}

// Only reads, so it needs no transaction. The user record is moved out of the locked block, and
// the password check then works on that private copy without the lock.
Response login(MothershipState& s, Request& req) {
  auto body = read_body(req, kLogin);
  if (!body) return std::move(body.error());
  std::optional<host_db::User> user;
  {
    std::lock_guard lock(s.db_mutex);
    auto found = host_db::get_user_by_username(*s.db, body->username);
    if (!found) return status_only(500);
    user = std::move(*found);
  }
  if (!user) {
    // As slow as a wrong password, so the time of the answer does not tell
    // which user names exist.
    static const std::string decoy = hash_password("decoy-password", s.bcrypt_cost).value_or("");
    // Goes through the same slots as a real check, and the result is thrown away: the answer is
    // 401 even if the password happens to be the decoy's own.
    if (!decoy.empty()) static_cast<void>(verify_slowly(body->password, decoy));
    return status_only(401);
  }
  auto match = verify_slowly(body->password, user->password_hash);
  if (!match) return status_only(500);
  // The same bare 401 as for an unknown name, so the reply itself does not tell the two cases
  // apart.
  if (!*match) return status_only(401);
  return ok_json(Json{{"status", "ok"},
                      {"user_id", user->id},
                      {"username", user->username},
                      {"jwt", create_jwt(s.jwt_secret, user->id, user->username, s.now_seconds())}});
}

// What a join decided before the slow password step, checked again after it.
struct JoinView {
  // Both members are values and not references into the database, so the view stays usable after
  // the lock is released. An empty user means that the join has to create the account.
  host_db::InviteCode code;
  std::optional<host_db::User> user;
};

// Must run under db_mutex. It gives the status to answer when the code cannot be used: 500 if the
// look-up failed, 404 if there is no valid code, 403 if the code is reserved for another name.
// Names are compared byte for byte, so a code reserved for "Ann" refuses "ann".
std::expected<JoinView, unsigned> join_view(MothershipState& s, const JoinRequest& body) {
  auto code = host_db::validate_invite_code(*s.db, body.code);
  if (!code) return std::unexpected(500u);
  if (!*code) return std::unexpected(404u);
  if ((*code)->for_username && *(*code)->for_username != body.username) return std::unexpected(403u);
  auto user = host_db::get_user_by_username(*s.db, body.username);
  return JoinView{std::move(**code), user ? std::move(*user) : std::nullopt};
}

// Two absent accounts count as the same. For two present ones the hash is compared as well as the
// id, because the password was checked against the earlier hash and that result says nothing about
// a newer one.
bool same_account(const std::optional<host_db::User>& a, const std::optional<host_db::User>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->id == b->id && a->password_hash == b->password_hash);
}

// An existing account must prove its password, while an unknown name gets a new account with the
// password given; both then join the organisation of the code. Each attempt reads the state under
// the lock, does the bcrypt work without it, then locks again and writes only if the account is
// still the one it judged.
Response join_with_code(MothershipState& s, Request& req) {
  auto body = read_body(req, kJoin);
  if (!body) return std::move(body.error());
  if (!acceptable_account(body->username, body->password)) return status_only(400);
  // The account may change between the look-up and the locked step (another
  // join creating the same name); then the join starts over.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Declared outside the block because the password step needs it after the lock has gone.
    std::expected<JoinView, unsigned> before;
    {
      std::lock_guard lock(s.db_mutex);
      before = join_view(s, *body);
    }
    if (!before) return status_only(before.error());
    // Set exactly when no account was found. Once same_account has confirmed that there is still
    // none, the create step below can dereference it without a test.
    std::optional<std::string> new_hash;
    if (before->user) {
      auto match = verify_slowly(body->password, before->user->password_hash);
      if (!match) return status_only(500);
      if (!*match) return status_only(401);
    } else {
      auto hash = hash_slowly(s, body->password);
      if (!hash) return status_only(500);
      new_hash = std::move(*hash);
    }

    std::lock_guard lock(s.db_mutex);
    auto tx = host_db::Transaction::begin(*s.db);
    if (!tx) return status_only(500);
    // The code is looked up again as well as the user, since it may have stopped being valid while
    // bcrypt ran. The organisation and the code used from here on come from this second view.
    auto now = join_view(s, *body);
    if (!now) return status_only(now.error());
    // Nothing has been written yet. Going round again ends the transaction and then the lock. If
    // another join created the name in between, the next attempt finds that account and checks the
    // password against its hash instead of creating a second one.
    if (!same_account(before->user, now->user)) continue;
    std::string user_id;
    std::string username;
    if (now->user) {
      user_id = now->user->id;
      // Replies and tokens carry the name as the account row holds it, not as the request spelled
      // it.
      username = now->user->username;
    } else {
      auto user = host_db::create_user(*s.db, body->username, *new_hash, std::nullopt);
      if (!user) return status_only(500);
      user_id = user->id;
      username = user->username;
    }
    const std::string& org_id = now->code.org_id;
    // Secondary steps: a membership or count that cannot be written is skipped.
    static_cast<void>(host_db::add_org_member(*s.db, org_id, user_id, "member"));
    // Counted for an existing account as well as for a new one, and inside the transaction, so a
    // join that fails later does not use up the code.
    static_cast<void>(host_db::increment_invite_uses(*s.db, now->code.code));
    auto slug = host_db::org_slug(*s.db, org_id);
    if (!slug) return status_only(500);
    const Credentials creds = issue_credentials(s, user_id, username, org_id);
    if (!tx->commit()) return status_only(500);
    return ok_json(Json{{"status", "ok"},
                        {"user_id", user_id},
                        {"username", username},
                        {"org_slug", slug->value_or("")},
                        {"jwt", creds.jwt},
                        {"api_token", creds.api_token}});
  }
  // Reached only when the account changed during all three attempts. The limit keeps one request
  // from hashing without end.
  return status_only(409);
}

Response get_fingerprint(const MothershipState& s) {
  // Touches neither the database nor its lock. The file is read for each request, so a replaced
  // fingerprint shows at once. Text that cannot be read or is not UTF-8 gives "unknown" with
  // status 200; the UTF-8 test comes first because the JSON writer rejects invalid text.
  auto text = fs::read_file(s.paths.fingerprint(), {.max_bytes = 4096});
  std::string fp = text && json::is_valid_utf8(*text) ? std::string(text::trim(*text)) : "unknown";
  return ok_json(Json{{"fingerprint", fp}});
}

// ---- authenticated routes ----

// The organisation of a path slug that the caller belongs to, or the code to answer.
std::expected<host_db::Organization, unsigned> member_org(MothershipState& s, const std::string& slug,
                                                          const TokenAuth& caller) {
  // The caller holds db_mutex. Handlers that write call this inside their transaction, so the
  // membership they rely on cannot change before their write. An unknown slug gives 404 and an
  // organisation the user is not in gives 403; any role counts as membership.
  auto org = host_db::get_org_by_slug(*s.db, slug);
  if (!org) return std::unexpected(500u);
  if (!*org) return std::unexpected(404u);
  auto member = host_db::is_member(*s.db, (*org)->id, caller.user_id);
  if (!member) return std::unexpected(500u);
  if (!*member) return std::unexpected(403u);
  return std::move(**org);
}

Response create_token(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_body(req, kCreateToken);
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto org = member_org(s, body->org_slug, caller);
  if (!org) return status_only(org.error());
  // The reply is the one place the token appears in clear. Only its digest is stored, so a lost
  // token cannot be shown again and has to be replaced.
  const std::string token = generate_api_token();
  // A token whose row was not stored would never authenticate: that is a
  // failure, not a success to report.
  if (!host_db::create_api_token(*s.db, caller.user_id, org->id, hash_api_token(token), body->label.value_or("cli")))
    return status_only(500);
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"token", token}});
}

Response list_orgs(MothershipState& s, Request&, const TokenAuth& caller) {
  std::lock_guard lock(s.db_mutex);
  auto orgs = host_db::get_user_orgs(*s.db, caller.user_id);
  if (!orgs) return status_only(500);
  Json list = Json::array();
  // The total is the length of this same list; there is no paging.
  for (const auto& o : *orgs) list.push_back(org_json().write(o));
  return ok_json(Json{{"orgs", list}, {"total", orgs->size()}});
}

Response create_org(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_body(req, kCreateOrg);
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto existing = host_db::get_org_by_slug(*s.db, body->slug);
  if (!existing) return status_only(500);
  // A slug in use stops only callers outside that organisation, with 409. A member goes on to the
  // calls below with the same slug, so the result then rests on how create_org and add_org_member
  // treat rows that exist already.
  if (*existing) {
    auto member = host_db::is_member(*s.db, (*existing)->id, caller.user_id);
    if (!member) return status_only(500);
    if (!*member) return status_only(409);
  }
  // Without a name the slug serves as the display name too.
  auto org = host_db::create_org(*s.db, body->slug, body->name.value_or(body->slug));
  if (!org) return status_only(500);
  static_cast<void>(host_db::add_org_member(*s.db, org->id, caller.user_id, "owner"));
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"org", org_json().write(*org)}});
}

Response add_member(MothershipState& s, Request& req, const TokenAuth& caller) {
  // The path and the body are both read before the lock, so a malformed request is refused without
  // waiting for the database.
  auto slug = path_param(req, "slug");
  if (!slug) return std::move(slug.error());
  auto body = read_body(req, kAddMember);
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto org = member_org(s, *slug, caller);
  if (!org) return status_only(org.error());
  auto user = host_db::get_user_by_username(*s.db, body->username);
  if (!user) return status_only(500);
  // The same 404 that member_org gives for an unknown organisation; the status alone does not say
  // which of the two was missing.
  if (!*user) return status_only(404);
  const std::string role = body->role.value_or("member");
  static_cast<void>(host_db::add_org_member(*s.db, org->id, (*user)->id, role));
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"message", "Added " + body->username + " to " + *slug + " as " + role}});
}

Response list_repos(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto slug = path_param(req, "slug");
  if (!slug) return std::move(slug.error());
  std::lock_guard lock(s.db_mutex);
  // This check precedes the query so that a caller outside the organisation gets its status and
  // never the list.
  auto org = member_org(s, *slug, caller);
  if (!org) return status_only(org.error());
  auto repos = host_db::get_org_repos(*s.db, org->id);
  if (!repos) return status_only(500);
  Json list = Json::array();
  for (const auto& r : *repos) list.push_back(repo_json().write(r));
  return ok_json(Json{{"repos", list}, {"total", repos->size()}});
}

Response register_repo(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto slug = path_param(req, "slug");
  if (!slug) return std::move(slug.error());
  auto body = read_body(req, kRegisterRepo);
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto org = member_org(s, *slug, caller);
  if (!org) return status_only(org.error());
  // The organisation id comes from the checked slug, never from the body, so a caller can register
  // repositories only under an organisation they belong to. The reply is written from the row this
  // call returns.
  auto repo = host_db::upsert_repo(*s.db, org->id, body->repo_name);
  if (!repo) return status_only(500);
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"repo", repo_json().write(*repo)}});
}

// Compares the media type alone, without parameters or case. "application/JSON; charset=utf-8" is
// cut at index 16 and lower-cased to "application/json". "application/problem+json" passes by its
// ending and "text/json" does not. With no semicolon, npos makes substr take the whole value.
bool json_content_type(std::string_view value) {
  auto semi = value.find(';');
  std::string mime(text::trim_ascii(value.substr(0, semi)));
  // Taking each character as unsigned char matters: tolower is undefined for the negative values
  // that bytes above 0x7f have where char is signed.
  std::transform(mime.begin(), mime.end(), mime.begin(), [](unsigned char c) { return std::tolower(c); });
  if (mime == "application/json") return true;
  return mime.starts_with("application/") && mime.ends_with("+json");
}

}  // namespace

// The bare refusal used throughout the service: a code with no body, so the client learns nothing
// but the status.
Response status_only(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

// The content type is judged before the body is parsed, so a missing or different type is 415 even
// when the body is valid JSON. Only a body announced as JSON can get the 400 with the parser's
// reason.
std::expected<json::Node, Response> json_node_body(const Request& request) {
  auto type = request.header("content-type");
  if (!type || !json_content_type(*type))
    return std::unexpected(Response::text(415, "Expected request with `Content-Type: application/json`"));
  auto node = json::parse_node(request.body);
  if (!node)
    return std::unexpected(
        Response::text(400, "Failed to parse the request body as JSON: " + node.error().message));
  return std::move(*node);
}

std::expected<std::string, Response> path_param(const Request& request, const std::string& name) {
  // Percent-decoding can yield any bytes, so the UTF-8 test has to follow it: "%C3%A9" becomes one
  // valid letter, while "%FF" becomes a lone byte and is refused with 400. Handlers can then put
  // the value into a JSON reply.
  auto decoded = httpd::percent_decode(request.param(name));
  if (!decoded || !json::is_valid_utf8(*decoded))
    return std::unexpected(Response::text(400, "Invalid URL: Invalid UTF-8 in `" + name + "`"));
  return std::move(*decoded);
}

// Each handler holds its own shared_ptr, so the state lives at least as long as the router that
// may call it. These routes take no caller: they are where a client without credentials begins.
void add_public_routes(httpd::Router& app, const std::shared_ptr<MothershipState>& state) {
  app.post("/auth/register", [state](Request& r) { return register_user(*state, r); });
  app.post("/auth/login", [state](Request& r) { return login(*state, r); });
  app.post("/auth/join", [state](Request& r) { return join_with_code(*state, r); });
  app.get("/fingerprint", [state](Request&) { return get_fingerprint(*state); });
}

void add_core_api_routes(ApiRoutes& api, const std::shared_ptr<MothershipState>& state) {
  // Fits a plain handler function to the signature the route table stores. The inner lambda copies
  // both the state pointer and the function pointer because it outlives this call and the local
  // bind.
  auto bind = [state](Response (*f)(MothershipState&, Request&, const TokenAuth&)) {
    return [state, f](Request& r, const TokenAuth& caller) { return f(*state, r, caller); };
  };
  // Patterns are relative to /api/v1, whose gate strips that prefix before dispatching: "/orgs"
  // here answers /api/v1/orgs. The gate also authenticates first, so these handlers always receive
  // a known caller.
  api.add("POST", "/auth/token", bind(create_token));
  api.add("GET", "/orgs", bind(list_orgs));
  api.add("POST", "/orgs", bind(create_org));
  api.add("POST", "/orgs/{slug}/members", bind(add_member));
  api.add("GET", "/orgs/{slug}/repos", bind(list_repos));
  api.add("POST", "/orgs/{slug}/repos", bind(register_repo));
}

}  // namespace zelk::host
