// JSON merge: documents are merged member by member; arrays and scalars are
// taken whole. A deletion on one side wins over a change on the other.

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_merge/merge.hpp"

namespace zelk_merge {

namespace {

bool is_integer(const zelk::Json& v) { return v.is_number_integer(); }  // signed or unsigned

bool integers_equal(const zelk::Json& a, const zelk::Json& b) {
  const bool au = a.is_number_unsigned(), bu = b.is_number_unsigned();
  if (au && bu) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!au && !bu) return a.get<std::int64_t>() == b.get<std::int64_t>();
  // One unsigned, one signed: equal only when the signed one is not negative.
  const zelk::Json& s = au ? b : a;
  const zelk::Json& u = au ? a : b;
  const std::int64_t sv = s.get<std::int64_t>();
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

// Compact JSON of a conflicting value; the writer cannot fail on a value the
// reader produced, but an empty text stands for one it could not write.
std::string compact(const zelk::Json& v) {
  try {
    return zelk::json::dump(v);
  } catch (const std::exception&) {
    return {};
  }
}

void record(std::vector<ConflictDetail>& conflicts, const std::string& path, const zelk::Json& l,
            const zelk::Json& r) {
  conflicts.push_back({path, compact(l), compact(r)});
}

}  // namespace

bool json_equal(const zelk::Json& a, const zelk::Json& b) {
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.type() != b.type()) return false;  // an integer never equals a float
  switch (a.type()) {
    case zelk::Json::value_t::null: return true;
    case zelk::Json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case zelk::Json::value_t::number_float: return a.get<double>() == b.get<double>();
    case zelk::Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case zelk::Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case zelk::Json::value_t::object: {
      // Unordered maps: the same keys with equal values, in any order.
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        auto it = b.find(key);
        if (it == b.end() || !json_equal(value, *it)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

zelk::Json deep_merge_value(const zelk::Json& local, const zelk::Json& remote, const zelk::Json* base,
                            const std::string& path, std::vector<ConflictDetail>& conflicts) {
  if (local.is_array() && remote.is_array()) {
    if (json_equal(local, remote)) return local;
    if (base) {
      if (json_equal(local, *base)) return remote;
      if (json_equal(remote, *base)) return local;
    }
    record(conflicts, path, local, remote);
    return local;
  }
  if (local.is_object() && remote.is_object()) {
    const zelk::Json* b = (base && base->is_object()) ? base : nullptr;
    std::vector<std::string> keys;
    keys.reserve(local.size() + remote.size());
    for (const auto& [k, v] : local.items()) keys.push_back(k);
    for (const auto& [k, v] : remote.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());  // byte order
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    zelk::Json out = zelk::Json::object();
    for (const std::string& k : keys) {
      auto li = local.find(k);
      auto ri = remote.find(k);
      const zelk::Json* bk = nullptr;
      if (b) {
        auto bi = b->find(k);
        if (bi != b->end()) bk = &*bi;
      }
      const std::string child = path + "." + k;
      if (li == local.end()) {
        if (!bk) out[k] = *ri;  // with a base entry, the local side deleted it
        continue;
      }
      if (ri == remote.end()) {
        if (!bk) out[k] = *li;  // with a base entry, the remote side deleted it
        continue;
      }
      if (json_equal(*li, *ri)) {
        out[k] = *li;
      } else if (!bk) {
        out[k] = deep_merge_value(*li, *ri, nullptr, child, conflicts);
      } else if (json_equal(*li, *bk)) {
        out[k] = *ri;
      } else if (json_equal(*ri, *bk)) {
        out[k] = *li;
      } else {
        out[k] = deep_merge_value(*li, *ri, bk, child, conflicts);
      }
    }
    return out;
  }
  // Scalars, or values of different kinds; the base is not consulted.
  if (json_equal(local, remote)) return local;
  record(conflicts, path, local, remote);
  return local;
}

MergeResult merge_json(std::string_view local, std::string_view remote, std::optional<std::string_view> base) {
  auto l = zelk::json::parse(local);
  if (!l) return MergeResult::error("Local JSON parse error: " + l.error().message);
  auto r = zelk::json::parse(remote);
  if (!r) return MergeResult::error("Remote JSON parse error: " + r.error().message);
  if (json_equal(*l, *r)) return MergeResult::unchanged();

  std::optional<zelk::Json> b;
  if (base) {
    auto parsed = zelk::json::parse(*base);
    if (parsed) b = std::move(*parsed);  // an unreadable base counts as none
  }
  std::vector<ConflictDetail> conflicts;
  const zelk::Json merged = deep_merge_value(*l, *r, b ? &*b : nullptr, "$", conflicts);
  std::string text;
  try {
    text = zelk::json::dump_pretty(merged);
  } catch (const std::exception&) {
    return MergeResult::error("Failed to serialize merged JSON");
  }
  if (conflicts.empty()) return MergeResult::clean(std::move(text));
  return MergeResult::conflict(std::move(text), std::move(conflicts));
}

}  // namespace zelk_merge
