/*
 * Turns asset paths into shared objects held in one map per cache, keyed by normalized path. A
 * load checks the path, looks for a cached entry or a failure already met, then parses the file
 * and lets the asset kind fill a fresh object. Filling can meet references to further assets,
 * which come back into LoadReferenced, so loads nest. Each load opens a Transaction, and the
 * outermost one to end decides whether the entries added meanwhile stay or are all removed.
 * Callers that need several loads to stand or fall together must hold a Transaction of their own
 * around them.
 */
#include "platform/serial/asset_cache.h"

#include "platform/serial/component_registry.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Engine {
namespace {

/// Resolves references met inside an asset file: assets through the cache, never objects.
class AssetFieldResolver final : public FieldResolver {
 public:
  explicit AssetFieldResolver(AssetCache& cache) : cache_(cache) {}

  const TypeRegistry& Types() const override { return TypesOf(cache_.GetRuntime()); }

  // Refused because an asset is shared by everything that names its path, while an object id has
  // meaning only inside one scene. ThrowAt does not return, so no value is needed here.
  GameObject* ResolveObject(long long, const detail::JsonPath& path) override {
    detail::ThrowAt(path, "an asset cannot refer to scene objects");
  }
  Component* ResolveComponent(long long, std::string_view, const detail::JsonPath& path) override {
    detail::ThrowAt(path, "an asset cannot refer to scene components");
  }
  std::shared_ptr<void> ResolveAsset(std::type_index type, std::string_view assetPath,
                                     const detail::JsonPath& path) override {
    // This is where loads nest: the call re-enters the cache while the referring asset is still
    // being filled, inside that asset's open transaction.
    return cache_.LoadReferenced(type, assetPath, path);
  }

 private:
  AssetCache& cache_;
};

}  // namespace

// Reads the fields with a resolver bound to this cache and sorts the problems into two lists. The
// reader collects problems instead of stopping at the first, so one load can report several. The
// caller must look at problems afterwards, as nothing is returned.
void AssetFillContext::ReadFields(void* owner, const std::vector<FieldAccess>& fields, std::string_view ownerName,
                                  const nlohmann::json& fieldsNode, const detail::JsonPath& path) {
  AssetFieldResolver resolver(cache);
  std::vector<std::string> own;
  std::vector<std::string> ofAssets;
  detail::ReadFieldsInto(owner, fields, ownerName, fieldsNode, resolver, path, own, ofAssets);
  for (auto& problem : own) {
    problems.push_back(file + ": " + problem);
  }
  // Added without this file's name: problems of a referenced asset already begin with the name of
  // their own file.
  problems.insert(problems.end(), ofAssets.begin(), ofAssets.end());
}

void AssetFillContext::Problem(const detail::JsonPath& path, std::string_view message) {
  problems.push_back(file + ": " + path.ToString() + ": " + std::string(message));
}

// ---- paths ----------------------------------------------------------------------------------

std::string NormalizeAssetPath(std::string_view relative) {
  if (relative.empty()) {
    throw std::invalid_argument("empty path");
  }
  // A backslash separates folders on some systems and is an ordinary character on others, so one
  // path could mean two files. A NUL would cut the name short in system calls.
  if (relative.find('\\') != std::string_view::npos || relative.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("paths use '/' separators only");
  }
  const std::filesystem::path path{std::string(relative)};
  // The three tests differ on Windows, where "/a" has a root directory and "C:a" a root name
  // although neither is absolute.
  if (path.is_absolute() || path.has_root_directory() || path.has_root_name()) {
    throw std::invalid_argument("an absolute path is not allowed (paths are relative to the assets folder)");
  }
  // Must run before lexically_normal, which folds ".." away: "a/../b.json" would become "b.json"
  // and pass. Such a path is refused even when it would stay inside the folder.
  for (const auto& part : path) {
    if (part == "..") {
      throw std::invalid_argument("\"..\" is not allowed (paths stay inside the assets folder)");
    }
  }
  std::string normalized = path.lexically_normal().generic_string();
  // Normalizing keeps a trailing slash, so "a/." becomes "a/" and is refused here, as is "./",
  // which becomes ".".
  if (normalized.empty() || normalized == "." || normalized.back() == '/') {
    throw std::invalid_argument("the path names a folder, not a file");
  }
  return normalized;
}

std::filesystem::path AssetFile(const std::filesystem::path& root, std::string_view normalized) {
  std::error_code error;
  const std::filesystem::path rootCanonical = std::filesystem::weakly_canonical(root, error);
  // weakly_canonical follows links in the part of the path that exists and accepts a missing tail.
  // A file that does not exist therefore passes here and is reported by ReadTextFile.
  const std::filesystem::path file = std::filesystem::weakly_canonical(root / std::string(normalized), error);
  if (error) {
    throw std::invalid_argument("cannot resolve the path: " + error.message());
  }
  // With root /x/assets and a link to /x/other/a.json, the relative path is "../other/a.json",
  // whose first part gives the escape away. It is empty when no relative path exists, for instance
  // between two drives.
  const std::filesystem::path inside = file.lexically_relative(rootCanonical);
  if (inside.empty() || *inside.begin() == "..") {
    throw std::invalid_argument("the path leads out of the assets folder");
  }
  return file;
}

std::string ReadTextFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw std::runtime_error("file not found");
  }
  const auto size = std::filesystem::file_size(file, error);
  if (error) {
    throw std::runtime_error("cannot read the file: " + error.message());
  }
  // Checked before the buffer is allocated. A file of exactly 67108864 bytes is still accepted.
  if (size > kMaxAssetFileBytes) {
    throw std::runtime_error("file larger than " + std::to_string(kMaxAssetFileBytes) + " bytes");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open the file");
  }
  // One read of the size found above (a stream copy through a string stream costs a large
  // scene file a few per cent of its load); a file that shrank meanwhile reads short.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read sets eofbit and failbit but not badbit, so only a real read error throws. gcount
  // then trims the buffer to the bytes that arrived; without that the text would end in NULs.
  if (in.bad()) {
    throw std::runtime_error("cannot read the file");
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// ---- the cache ------------------------------------------------------------------------------

AssetCache::AssetCache(Runtime& runtime) : runtime_(&runtime), root_("assets") {}

void AssetCache::SetRoot(std::filesystem::path root) { root_ = std::move(root); }

// The number of exceptions in flight is kept because a transaction may itself start during
// unwinding; only an exception that came later counts as its failure.
AssetCache::Transaction::Transaction(AssetCache& cache) : cache_(cache), uncaughtAtStart_(std::uncaught_exceptions()) {
  ++cache_.transactionDepth_;
}

AssetCache::Transaction::~Transaction() {
  // An exception leaving an inner transaction marks the whole group failed, even if code inside
  // the outer one catches it.
  if (std::uncaught_exceptions() > uncaughtAtStart_) {
    cache_.failed_ = true;
  }
  // With two nested transactions the depth goes 1, 2, then back to 1 here, so the inner one leaves
  // cleanup to the outer.
  if (--cache_.transactionDepth_ != 0) {
    return;
  }
  if (cache_.failed_) {
    for (const auto& key : cache_.addedInTransaction_) {
      // Erasing by key is harmless for an entry that LoadNormalized has already removed.
      cache_.entries_.erase(key);
    }
  }
  cache_.addedInTransaction_.clear();
  // Failures last no longer than the outermost transaction, so a later load reads the file again
  // and can succeed once it has been corrected.
  cache_.failures_.clear();
  cache_.failed_ = false;
}

namespace {

/// Raises a problem of the reference (at the referrer's place) or, without one, of the path.
[[noreturn]] void RefuseReference(const detail::JsonPath* referrer, std::string_view path, const std::string& message) {
  if (referrer != nullptr) {
    detail::ThrowAt(*referrer, message);
  }
  throw SceneFileError({std::string(path) + ": " + message});
}

}  // namespace

// The two failures are treated differently. An unreadable file is the referrer's problem and is
// not remembered, so each reference reports it at its own place. Malformed JSON is the file's own
// problem, kept in failures_ and repeated word for word to later references.
nlohmann::json AssetCache::ParseFile(const std::string& key, const detail::JsonPath* referrer) {
  std::string text;
  try {
    text = ReadTextFile(AssetFile(root_, key));
  } catch (const std::exception& error) {
    failed_ = true;
    RefuseReference(referrer, key, "asset \"" + key + "\": " + error.what());
  }
  try {
    detail::ParsedJson parsed(text);
    return parsed.TakeRoot();
  } catch (const JsonError& error) {
    failed_ = true;
    failures_[key] = {key + ": /: " + error.what()};
    throw SceneFileError(failures_[key]);
  }
}

std::shared_ptr<void> AssetCache::LoadNormalized(const AssetKind& kind, const std::string& key,
                                                 const nlohmann::json& root) {
  std::shared_ptr<void> asset = kind.create();
  // The entry must exist before fill runs. If a.json refers to b.json and b.json back to a.json,
  // the second lookup of a.json finds this object, still partly filled, instead of loading it
  // forever.
  entries_[key] = Entry{kind.type, asset};
  addedInTransaction_.push_back(key);
  std::vector<std::string> problems;
  AssetFillContext context{*this, key, problems};
  try {
    kind.fill(asset.get(), root, context);
  } catch (const SceneFileError& error) {
    // These problems already name their files, whereas a JsonError carries only a place and gets
    // the key put in front.
    problems.insert(problems.end(), error.Problems().begin(), error.Problems().end());
  } catch (const JsonError& error) {
    problems.push_back(key + ": " + error.what());
  }
  if (!problems.empty()) {
    failed_ = true;
    // Removed at once, not just when the transaction ends, so that another reference inside it
    // meets the recorded failure and not a half-filled object.
    entries_.erase(key);
    failures_[key] = problems;
    throw SceneFileError(std::move(problems));
  }
  return asset;
}

std::shared_ptr<void> AssetCache::Load(std::type_index type, std::string_view path) {
  Transaction transaction(*this);
  try {
    return LoadReferenced(type, path, detail::JsonPath{});
  } catch (const JsonError& error) {
    // Without a referring file the problem is the path's own: drop the "/: " of the empty path.
    std::string message = error.what();
    if (message.rfind("/: ", 0) == 0) {
      message.erase(0, 3);
    }
    throw SceneFileError({std::string(path) + ": " + message});
  }
}

std::shared_ptr<void> AssetCache::LoadReferenced(std::type_index type, std::string_view path,
                                                 const detail::JsonPath& referrer) {
  Transaction transaction(*this);
  std::string key;
  try {
    key = NormalizeAssetPath(path);
  } catch (const std::invalid_argument& error) {
    failed_ = true;
    RefuseReference(&referrer, path, "asset path \"" + std::string(path) + "\": " + error.what());
  }
  const AssetKind* kind = TypesOf(*runtime_).FindAssetKind(type);
  if (kind == nullptr) {
    failed_ = true;
    RefuseReference(&referrer, path,
                    "no asset kind is registered for " + detail::TypeDisplayName(TypesOf(*runtime_), type));
  }
  if (const auto it = entries_.find(key); it != entries_.end()) {
    // Types must match exactly, because the templated Load casts the untyped pointer to T without
    // a check.
    if (it->second.type != type) {
      failed_ = true;
      RefuseReference(&referrer, path,
                      "asset \"" + key + "\" is a " + detail::TypeDisplayName(TypesOf(*runtime_), it->second.type) +
                          ", not a " + kind->name);
    }
    return it->second.asset;
  }
  if (const auto failed = failures_.find(key); failed != failures_.end()) {
    failed_ = true;
    throw SceneFileError(failed->second);
  }
  // Reached only for files not yet loaded, and before the disk is touched.
  if (!key.ends_with(kind->suffix)) {
    failed_ = true;
    RefuseReference(&referrer, path,
                    "asset \"" + key + "\": a " + kind->name + " file name ends in \"" + kind->suffix + "\"");
  }
  const nlohmann::json root = ParseFile(key, &referrer);
  if (kind->typed) {
    const nlohmann::json* declared = root.is_object() ? detail::FindMember(root, "type") : nullptr;
    // Only a wrong type name is the referrer's mistake. A missing or non-string "type" passes on
    // to the kind's fill, which reports it against the asset file.
    if (declared != nullptr && declared->is_string() && declared->get_ref<const std::string&>() != kind->name) {
      failed_ = true;
      RefuseReference(&referrer, path,
                      "asset \"" + key + "\" is a " + declared->get<std::string>() + ", not a " + kind->name);
    }
  }
  return LoadNormalized(*kind, key, root);
}

void AssetCache::LoadFile(std::string_view path) {
  Transaction transaction(*this);
  std::string key;
  try {
    key = NormalizeAssetPath(path);
  } catch (const std::invalid_argument& error) {
    failed_ = true;
    throw SceneFileError({std::string(path) + ": " + error.what()});
  }
  // A cached entry of whichever type is enough, since no particular type was asked for.
  if (entries_.contains(key)) {
    return;
  }
  const auto kinds = TypesOf(*runtime_).AssetKindsForFile(key);
  if (kinds.empty()) {
    failed_ = true;
    throw SceneFileError({key + ": not an asset file (no asset kind has this file-name ending)"});
  }
  // The first registered kind decides whether the file must name its type. If it need not, that
  // kind is used as it is.
  const AssetKind* kind = kinds.front();
  if (kind->typed) {
    // This parse serves only to choose the kind; Load below reads the file for itself.
    const nlohmann::json root = ParseFile(key, nullptr);
    const nlohmann::json* declared = root.is_object() ? detail::FindMember(root, "type") : nullptr;
    if (declared == nullptr || !declared->is_string()) {
      failed_ = true;
      throw SceneFileError({key + ": /type: expected the name of the asset's type"});
    }
    const auto match = std::find_if(kinds.begin(), kinds.end(), [&](const AssetKind* k) {
      return k->name == declared->get_ref<const std::string&>();
    });
    if (match == kinds.end()) {
      failed_ = true;
      throw SceneFileError(
          {key + ": /type: unknown asset type \"" + declared->get<std::string>() + "\" (" + kTypeListHint + ")"});
    }
    kind = *match;
  }
  Load(kind->type, key);
}

std::string AssetCache::PathOf(const void* asset) const {
  // Compares addresses one entry at a time. An asset dropped by Clear is no longer found, even if
  // users still hold it.
  for (const auto& [key, entry] : entries_) {
    if (entry.asset.get() == asset) {
      return key;
    }
  }
  return {};
}

bool AssetCache::Contains(std::string_view path) const {
  try {
    return entries_.contains(NormalizeAssetPath(path));
  } catch (const std::invalid_argument&) {
    return false;
  }
}

namespace detail {

std::string UnqualifiedAssetName(std::string_view qualified) { return UnqualifiedName(qualified); }

// Keeps going after most problems so that one load reports them together; only a root that is not
// an object ends it early. A missing "fields" is allowed and leaves the asset's default values.
void FillSettingsAsset(void* asset, const std::vector<FieldAccess>& fields, std::string_view name,
                       const nlohmann::json& root, AssetFillContext& context) {
  const JsonPath top;
  if (!root.is_object()) {
    context.Problem(top, "expected an object {\"type\": ..., \"fields\": {...}}");
    return;
  }
  try {
    RefuseUnknownMembers(root, {"type", "fields"}, "a settings asset", top);
  } catch (const JsonError& error) {
    context.problems.push_back(context.file + ": " + error.what());
  }
  const nlohmann::json* type = FindMember(root, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != name) {
    context.Problem(top.Member("type"), "expected \"" + std::string(name) + "\"");
  }
  if (const nlohmann::json* fieldsNode = FindMember(root, "fields")) {
    context.ReadFields(asset, fields, name, *fieldsNode, top.Member("fields"));
  }
}

}  // namespace detail
}  // namespace Engine
