#pragma once
// Shared assets loaded from JSON files under the assets root: settings assets (records such as
// speed or duration settings), object templates, animator assets, materials. Each asset kind is
// registered by its area's registration function (settings types with TOL_REGISTER_SETTINGS_ASSET,
// record assets with RegisterRecordAsset; see component_registry.h). Within one runtime every reference to
// one asset path is the same object, so a value written at run time is seen by all its users.
//
// Asset paths are relative to the assets root with '/' separators ("settings/speed.asset.json").
// An absolute path, a ".." segment, or a link leading out of the root is refused: no file
// can make the loader read outside the assets folder.

#include "platform/core/runtime.h"
#include "platform/core/runtime_service.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/scene_fields.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace Engine {

class AssetCache;

/// `relative` checked and normalized ("./a//b.json" -> "a/b.json"); throws
/// std::invalid_argument with the reason for an empty, absolute or ".."-holding path.
std::string NormalizeAssetPath(std::string_view relative);
/// The file of a normalized asset path under `root`; throws std::invalid_argument when it
/// leads out of the root through a link.
std::filesystem::path AssetFile(const std::filesystem::path& root, std::string_view normalized);
/// Reads a whole text file (at most kMaxAssetFileBytes); throws std::runtime_error.
std::string ReadTextFile(const std::filesystem::path& file);
/// Larger files are refused rather than read: no asset of this game comes near it.
inline constexpr std::size_t kMaxAssetFileBytes = 64u << 20;

/// The runtime's asset cache. Owned by the runtime (GetService<AssetCache>()).
class AssetCache : public RuntimeService {
 public:
  /// Root "assets" under the working directory until SetRoot.
  explicit AssetCache(Runtime& runtime);

  Runtime& GetRuntime() const { return *runtime_; }
  /// The folder asset paths are relative to.
  void SetRoot(std::filesystem::path root);
  const std::filesystem::path& Root() const { return root_; }

  /// The asset of type T at `path`, loaded on first use; throws SceneFileError naming the
  /// file and place of every problem. A failed load leaves nothing in the cache.
  template <class T>
  std::shared_ptr<T> Load(std::string_view path) {
    return std::static_pointer_cast<T>(Load(typeid(T), path));
  }
  std::shared_ptr<void> Load(std::type_index type, std::string_view path);
  /// Loads the asset file at `path` whatever its kind (chosen by its suffix and "type").
  void LoadFile(std::string_view path);
  /// For field resolvers: as Load, but a bad path, a missing file or a kind mismatch is a
  /// JsonError at `referrer` (the referring file's place).
  std::shared_ptr<void> LoadReferenced(std::type_index type, std::string_view path, const detail::JsonPath& referrer);

  /// The path an asset was loaded from, or "".
  std::string PathOf(const void* asset) const;
  bool Contains(std::string_view path) const;
  std::size_t Count() const { return entries_.size(); }
  /// Drops every cached asset (users keep theirs alive).
  void Clear() { entries_.clear(); }

  /// Groups loads into one all-or-nothing unit: when the outermost transaction ends failed
  /// (Fail called, any asset load inside failed, or it ends by an exception), every entry
  /// added inside is removed.
  class Transaction {
   public:
    explicit Transaction(AssetCache& cache);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Fail() { cache_.failed_ = true; }

   private:
    AssetCache& cache_;
    int uncaughtAtStart_;
  };

 private:
  struct Entry {
    std::type_index type = typeid(void);
    std::shared_ptr<void> asset;
  };
  std::shared_ptr<void> LoadNormalized(const AssetKind& kind, const std::string& key, const nlohmann::json& root);
  nlohmann::json ParseFile(const std::string& key, const detail::JsonPath* referrer);

  Runtime* runtime_;
  std::filesystem::path root_;
  std::map<std::string, Entry, std::less<>> entries_;
  int transactionDepth_ = 0;
  bool failed_ = false;
  std::vector<std::string> addedInTransaction_;
  // Problems of assets that failed in the open transaction, so a second reference to one
  // reports them again instead of finding half-filled leftovers.
  std::map<std::string, std::vector<std::string>, std::less<>> failures_;
};

namespace detail {

/// The settings-asset loader: {"type": "<name>", "fields": {...}}.
void FillSettingsAsset(void* asset, const std::vector<FieldAccess>& fields, std::string_view name,
                       const nlohmann::json& root, AssetFillContext& context);
std::string UnqualifiedAssetName(std::string_view qualified);

/// Registers settings-asset record type T under its unqualified name with `fields`.
template <class T>
void RegisterSettingsAsset(TypeRegistry& registry, std::string_view qualifiedName, std::vector<FieldAccess> fields) {
  AssetKind kind;
  kind.name = UnqualifiedAssetName(qualifiedName);
  kind.type = typeid(T);
  kind.suffix = ".asset.json";
  kind.typed = true;
  kind.create = []() -> std::shared_ptr<void> { return std::make_shared<T>(); };
  kind.fill = [fields = std::move(fields), name = kind.name](void* asset, const nlohmann::json& root,
                                                             AssetFillContext& context) {
    FillSettingsAsset(asset, fields, name, root, context);
    if constexpr (HasAfterReadHook<T>) {
      if (context.problems.empty()) {
        static_cast<T*>(asset)->OnAfterDeserialize();
      }
    }
  };
  registry.RegisterAssetKind(std::move(kind));
}
/// As above, with the members of T's own TOL_RECORD list (or none).
template <class T>
void RegisterSettingsAsset(TypeRegistry& registry, std::string_view qualifiedName) {
  if constexpr (Record<T>) {
    RegisterSettingsAsset<T>(registry, qualifiedName, MakeFieldAccess<T>(T::Fields()));
  } else {
    RegisterSettingsAsset<T>(registry, qualifiedName, {});
  }
}
/// As above, with field descriptions.
template <class T, class... F>
void RegisterSettingsAsset(TypeRegistry& registry, std::string_view qualifiedName, const std::tuple<F...>& fields) {
  RegisterSettingsAsset<T>(registry, qualifiedName, MakeFieldAccess<T>(fields));
}

}  // namespace detail

/// Registers an asset kind whose file is the record itself ({"member": value, ...}, every member
/// optional, unknown ones refused), e.g. animator assets and materials. `check`, when given,
/// returns what is wrong with a filled record (each reported at "/").
template <class T, class Tuple>
void RegisterRecordAsset(TypeRegistry& registry, std::string name, std::string suffix, const Tuple& fields,
                         std::vector<std::string> (*check)(const T&) = nullptr) {
  AssetKind kind;
  kind.name = std::move(name);
  kind.type = typeid(T);
  kind.suffix = std::move(suffix);
  kind.create = []() -> std::shared_ptr<void> { return std::make_shared<T>(); };
  kind.fill = [access = detail::MakeFieldAccess<T>(fields), kindName = kind.name, check](
                  void* asset, const nlohmann::json& root, AssetFillContext& context) {
    context.ReadFields(asset, access, kindName, root, detail::JsonPath{});
    if (context.problems.empty() && check != nullptr) {
      for (const auto& problem : check(*static_cast<const T*>(asset))) {
        context.Problem(detail::JsonPath{}, problem);
      }
    }
  };
  registry.RegisterAssetKind(std::move(kind));
}

}  // namespace Engine

/// Registers a settings-asset record type (files *.asset.json naming it in "type"), inside an
/// area's registration function. Members as for TOL_REGISTER_COMPONENT: listed here, or the
/// type's own TOL_RECORD list when none are given.
#define TOL_REGISTER_SETTINGS_ASSET(registry, type, ...)    \
  ::Engine::detail::RegisterSettingsAsset<type>((registry), \
                                                #type __VA_OPT__(, std::tuple{TOL_DETAIL_FIELDS(type, __VA_ARGS__)}))
