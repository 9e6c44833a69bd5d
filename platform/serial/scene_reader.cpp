#include "platform/serial/scene_reader.h"

#include "platform/serial/component_registry.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>

namespace Engine {
namespace {

using detail::JsonPath;

/// Deeper object trees are refused: no scene of this game nests more than a few levels, and the
/// loader walks children recursively.
constexpr int kMaxObjectDepth = 128;
constexpr std::string_view kTemplateSuffix = ".template.json";

const std::vector<std::string_view> kSceneMembers{"objects"};
const std::vector<std::string_view> kTemplateMembers{"root"};
const std::vector<std::string_view> kObjectMembers{"id",     "name",      "tag",      "layer",
                                                   "active", "transform", "children", "components"};
const std::vector<std::string_view> kComponentMembers{"type", "enabled", "fields"};
const std::vector<std::string_view> kTransformMembers{"position", "rotation", "scale"};

/// A JSON path kept beyond the walk that produced it (JsonPath itself lives on the stack). The
/// walk names only the document's own members ("objects", "children", ...), string literals,
/// so a segment holds a view of the name rather than a copy.
struct Segment {
  std::string_view member;
  std::size_t index = 0;
  bool isIndex = false;
};

std::vector<Segment> Capture(const JsonPath& path) {
  std::vector<Segment> segments;
  for (const JsonPath* p = &path; p->parent != nullptr; p = p->parent) {
    segments.push_back(Segment{p->member, p->index, p->isIndex});
  }
  std::reverse(segments.begin(), segments.end());
  return segments;
}

/// A JsonPath chain rebuilt from captured segments; `segments` must outlive it.
class PathChain {
 public:
  explicit PathChain(const std::vector<Segment>& segments) {
    // Each node points at the one before it inside this vector, so a reallocation would leave
    // those pointers dangling. The extra slot is for the root node.
    nodes_.reserve(segments.size() + 1);
    nodes_.push_back(JsonPath{});
    for (const auto& s : segments) {
      const JsonPath* parent = &nodes_.back();
      nodes_.push_back(JsonPath{parent, s.member, s.index, s.isIndex});
    }
  }
  // A copy's nodes would still point into the vector of the original.
  PathChain(const PathChain&) = delete;
  PathChain& operator=(const PathChain&) = delete;
  const JsonPath& Leaf() const { return nodes_.back(); }

 private:
  std::vector<JsonPath> nodes_;
};

/// One walk over a scene file or template: validating (stand-alone components, nothing in the
/// scene) or building (objects created in the runtime). The field pass runs after every object
/// of the file exists, so references resolve regardless of order.
class DocumentLoader final : public FieldResolver {
 public:
  DocumentLoader(Runtime& runtime, AssetCache& cache, std::string file, bool build)
      : runtime_(runtime), cache_(cache), file_(std::move(file)), build_(build) {}

  void LoadScene(const nlohmann::json& root) {
    const JsonPath top;
    if (!root.is_object()) {
      Problem(top, "expected an object {\"objects\": [...]}");
      return;
    }
    // Guarded so that an unknown member is recorded and the objects are still checked in the same
    // run.
    Guard([&] { detail::RefuseUnknownMembers(root, kSceneMembers, "a scene file", top); });
    const nlohmann::json* objects = detail::FindMember(root, "objects");
    if (objects == nullptr) {
      Problem(top, "missing member \"objects\"");
      return;
    }
    LoadChildren(*objects, top.Member("objects"), nullptr, 0);
  }

  void LoadTemplate(const nlohmann::json& root, Transform* parent) {
    const JsonPath top;
    if (!root.is_object()) {
      Problem(top, "expected an object {\"root\": {...}}");
      return;
    }
    Guard([&] { detail::RefuseUnknownMembers(root, kTemplateMembers, "a template file", top); });
    const nlohmann::json* object = detail::FindMember(root, "root");
    if (object == nullptr) {
      Problem(top, "missing member \"root\"");
      return;
    }
    // Depth is 0 even under a given parent, so the template's top object lands in the result's
    // roots, where Build picks it up.
    LoadObject(*object, top.Member("root"), parent, 0);
  }

  /// One element of the scene file's "objects" array, handed over by the parser as soon as it
  /// is read (see LoadSceneText); the element is dropped afterwards, so its field values are
  /// moved out and kept for the field pass.
  void LoadStreamedObject(nlohmann::json& node, std::size_t index) {
    keepFields_ = true;
    const JsonPath top;
    const JsonPath list = top.Member("objects");
    LoadObject(node, list.Element(index), nullptr, 0);
  }

  /// After the streamed objects: the checks of the file's top level, whose problems come first
  /// as when the whole file is walked at once.
  void FinishStreamedScene(const nlohmann::json& root) {
    const auto objectProblems = static_cast<std::ptrdiff_t>(problems_.size());
    LoadScene(root);
    std::rotate(problems_.begin(), problems_.begin() + objectProblems, problems_.end());
  }

  /// Second pass: field values and references.
  void ApplyFields() {
    for (auto& record : records_) {
      for (auto& slot : record.components) {
        if (slot.fields == nullptr) {
          continue;
        }
        const PathChain objectPath(record.path);
        const JsonPath list = objectPath.Leaf().Member("components");
        const JsonPath entry = list.Element(slot.index);
        const JsonPath fieldsPath = entry.Member("fields");
        std::vector<std::string> own;
        std::vector<std::string> ofAssets;
        detail::ReadFieldsInto(slot.type->ownerOf(*slot.component), slot.type->fields, slot.type->name, *slot.fields,
                               *this, fieldsPath, own, ofAssets);
        for (auto& problem : own) {
          problems_.push_back(file_ + ": " + problem);
        }
        problems_.insert(problems_.end(), ofAssets.begin(), ofAssets.end());
      }
    }
  }

  const std::vector<std::string>& Problems() const { return problems_; }
  LoadedScene& Result() { return result_; }

  const TypeRegistry& Types() const override { return TypesOf(runtime_); }

  // While validating, a known id yields null and the reference just becomes empty; an unknown id
  // throws in both modes.
  GameObject* ResolveObject(long long id, const JsonPath& path) override { return Find(id, path).object; }

  Component* ResolveComponent(long long id, std::string_view typeName, const JsonPath& path) override {
    const ObjectRecord& record = Find(id, path);
    for (const auto& slot : record.components) {
      if (slot.type->name == typeName) {
        return slot.component;
      }
    }
    if (TypesOf(runtime_).Find(typeName) == nullptr) {
      detail::ThrowAt(path, "unknown component type \"" + std::string(typeName) + "\" (" + kTypeListHint + ")");
    }
    detail::ThrowAt(path, "object " + std::to_string(id) + " has no " + std::string(typeName) + " component");
  }

  std::shared_ptr<void> ResolveAsset(std::type_index type, std::string_view assetPath, const JsonPath& path) override {
    return cache_.LoadReferenced(type, assetPath, path);
  }

 private:
  struct ComponentSlot {
    const ComponentType* type = nullptr;
    Component* component = nullptr;
    std::shared_ptr<Component> detached;  // validation only
    const nlohmann::json* fields = nullptr;
    std::size_t index = 0;  // in the object's component list
  };
  struct ObjectRecord {
    GameObject* object = nullptr;  // null while validating
    std::vector<Segment> path;     // rendered only for an error message
    std::vector<ComponentSlot> components;
  };

  void Problem(const JsonPath& path, std::string_view message) {
    problems_.push_back(file_ + ": " + path.ToString() + ": " + std::string(message));
  }

  // Turns a JsonError into a recorded problem so that the walk can continue. Whatever fn had not
  // yet assigned keeps its earlier value, which is why callers set defaults first. Other exception
  // types pass through.
  template <class Fn>
  void Guard(Fn&& fn) {
    try {
      fn();
    } catch (const JsonError& error) {
      problems_.push_back(file_ + ": " + error.what());
    }
  }

  const ObjectRecord& Find(long long id, const JsonPath& path) const {
    const auto it = byId_.find(id);
    if (it == byId_.end()) {
      detail::ThrowAt(path, "no object with id " + std::to_string(id) + " in this file");
    }
    return *it->second;
  }

  void LoadChildren(const nlohmann::json& list, const JsonPath& path, Transform* parent, int depth) {
    if (!list.is_array()) {
      Problem(path, "expected an array of object entries");
      return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      LoadObject(list[i], path.Element(i), parent, depth);
    }
  }

  void LoadObject(const nlohmann::json& node, const JsonPath& path, Transform* parent, int depth) {
    if (!node.is_object()) {
      Problem(path, "expected an object entry");
      return;
    }
    if (depth >= kMaxObjectDepth) {
      Problem(path, "objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
      return;
    }
    Guard([&] { detail::RefuseUnknownMembers(node, kObjectMembers, "an object entry", path); });

    std::optional<long long> id;
    std::string name;
    std::string tag = "Untagged";
    std::string layer = "Default";
    bool active = true;
    Vector3 position;
    Quaternion rotation = Quaternion::Identity();
    Vector3 scale{1.0f, 1.0f, 1.0f};
    Guard([&] {
      const nlohmann::json* idNode = detail::FindMember(node, "id");
      if (idNode == nullptr) {
        detail::ThrowAt(path, "missing member \"id\"");
      }
      id = detail::ReadSigned(*idNode, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                              path.Member("id"));
    });
    Guard([&] {
      const nlohmann::json* nameNode = detail::FindMember(node, "name");
      if (nameNode == nullptr) {
        detail::ThrowAt(path, "missing member \"name\"");
      }
      name = detail::ReadString(*nameNode, path.Member("name"));
    });
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "tag")) {
        tag = detail::ReadString(*n, path.Member("tag"));
      }
    });
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "layer")) {
        const std::string named = detail::ReadString(*n, path.Member("layer"));
        if (LayerIndex(named) < 0) {
          detail::ThrowAt(path.Member("layer"), "unknown layer \"" + named + "\"");
        }
        layer = named;
      }
    });
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "active")) {
        active = detail::ReadBool(*n, path.Member("active"));
      }
    });
    if (const nlohmann::json* t = detail::FindMember(node, "transform")) {
      LoadTransform(*t, path.Member("transform"), position, rotation, scale);
    }

    ObjectRecord& record = records_.emplace_back();
    record.path = Capture(path);
    if (id) {
      // Files number their objects in order as a rule: then each insert goes at the end, O(1).
      auto it = !byId_.empty() && byId_.rbegin()->first < *id ? byId_.end() : byId_.lower_bound(*id);
      const bool added = it == byId_.end() || it->first != *id;
      if (added) {
        byId_.emplace_hint(it, *id, &record);
      } else {
        const PathChain earlier(it->second->path);
        Problem(path.Member("id"), "id " + std::to_string(*id) + " is already used by " + earlier.Leaf().ToString());
      }
    }
    if (build_) {
      GameObject& object = runtime_.CreateObject(name, parent);
      object.SetTag(tag);
      object.SetLayer(layer);
      Transform& transform = object.GetTransform();
      transform.SetLocalPosition(position);
      transform.SetLocalRotation(rotation);
      transform.SetLocalScale(scale);
      if (!active) {
        object.SetActive(false);
      }
      record.object = &object;
      if (depth == 0) {
        result_.roots.push_back(&object);
      }
      if (id && (result_.byId.empty() || result_.byId.rbegin()->first < *id)) {
        result_.byId.emplace_hint(result_.byId.end(), *id, &object);
      } else if (id) {
        result_.byId.emplace(*id, &object);
      }
    }

    if (const nlohmann::json* components = detail::FindMember(node, "components")) {
      const JsonPath listPath = path.Member("components");
      if (!components->is_array()) {
        Problem(listPath, "expected an array of component entries");
      } else {
        for (std::size_t i = 0; i < components->size(); ++i) {
          LoadComponent((*components)[i], listPath.Element(i), i, record);
        }
      }
    }
    if (const nlohmann::json* children = detail::FindMember(node, "children")) {
      LoadChildren(*children, path.Member("children"), record.object ? &record.object->GetTransform() : nullptr,
                   depth + 1);
    }
  }

  // The outputs come in holding defaults, and a missing or malformed member leaves its own
  // untouched. Each member has its own guard, so one bad value does not hide problems in the other
  // two.
  void LoadTransform(const nlohmann::json& node, const JsonPath& path, Vector3& position, Quaternion& rotation,
                     Vector3& scale) {
    if (!node.is_object()) {
      Problem(path, "expected an object {\"position\", \"rotation\", \"scale\"}");
      return;
    }
    Guard([&] { detail::RefuseUnknownMembers(node, kTransformMembers, "a transform", path); });
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "position")) {
        detail::ReadField(*n, position, *this, path.Member("position"));
      }
    });
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "rotation")) {
        detail::ReadField(*n, rotation, *this, path.Member("rotation"));
      }
    });
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "scale")) {
        detail::ReadField(*n, scale, *this, path.Member("scale"));
      }
    });
  }

  void LoadComponent(const nlohmann::json& node, const JsonPath& path, std::size_t index, ObjectRecord& record) {
    if (!node.is_object()) {
      Problem(path, "expected a component entry {\"type\", \"enabled\", \"fields\"}");
      return;
    }
    Guard([&] { detail::RefuseUnknownMembers(node, kComponentMembers, "a component entry", path); });
    const ComponentType* type = nullptr;
    Guard([&] {
      const nlohmann::json* typeNode = detail::FindMember(node, "type");
      if (typeNode == nullptr) {
        detail::ThrowAt(path, "missing member \"type\"");
      }
      const std::string typeName = detail::ReadString(*typeNode, path.Member("type"));
      type = TypesOf(runtime_).Find(typeName);
      if (type == nullptr) {
        const std::string conflict = TypesOf(runtime_).ConflictOf(typeName);
        detail::ThrowAt(path.Member("type"), conflict.empty()
                                                 ? "unknown component type \"" + typeName + "\" (" + kTypeListHint + ")"
                                                 : conflict);
      }
    });
    bool enabled = true;
    Guard([&] {
      if (const nlohmann::json* n = detail::FindMember(node, "enabled")) {
        enabled = detail::ReadBool(*n, path.Member("enabled"));
      }
    });
    if (type == nullptr) {
      return;
    }
    ComponentSlot slot;
    slot.type = type;
    if (build_) {
      slot.component = &type->add(*record.object);
      if (!enabled) {
        slot.component->SetEnabled(false);
      }
    } else {
      slot.detached = type->createDetached();
      slot.component = slot.detached.get();
    }
    if (const nlohmann::json* fields = detail::FindMember(node, "fields")) {
      if (keepFields_) {
        // The streamed element is the parser's own, about to be dropped: take its fields.
        keptFields_.push_back(std::move(const_cast<nlohmann::json&>(*fields)));
        fields = &keptFields_.back();
      }
      slot.fields = fields;
      slot.index = index;
    }
    record.components.push_back(std::move(slot));
  }

  Runtime& runtime_;
  AssetCache& cache_;
  std::string file_;
  bool build_;
  std::vector<std::string> problems_;
  std::deque<ObjectRecord> records_;  // deque: records keep their address as more are added
  std::map<long long, ObjectRecord*> byId_;
  LoadedScene result_;
  bool keepFields_ = false;
  std::deque<nlohmann::json> keptFields_;  // deque: kept values keep their address
};

/// An object template read from a *.template.json file.
class FileTemplate final : public ObjectTemplate {
 public:
  // Called by the kind's fill once validation adds no problems. A non-empty file name is what
  // tells Build that a document is present.
  void SetDocument(nlohmann::json document, std::string file) {
    document_ = std::move(document);
    file_ = std::move(file);
  }

  // Each call walks the stored document with a new loader, so ids in the template resolve to
  // objects of this instance and never to those of an earlier one.
  GameObject& Build(Runtime& runtime, Transform* parent) const override {
    if (file_.empty()) {
      throw SceneFileError({"object template used before its file was loaded"});
    }
    AssetCache& cache = runtime.GetService<AssetCache>();
    AssetCache::Transaction transaction(cache);
    DocumentLoader builder(runtime, cache, file_, true);
    builder.LoadTemplate(document_, parent);
    builder.ApplyFields();
    if (!builder.Problems().empty() || builder.Result().roots.empty()) {
      transaction.Fail();
      throw SceneFileError(builder.Problems());  // Instantiate removes what was created
    }
    return *builder.Result().roots.front();
  }

 private:
  nlohmann::json document_;
  std::string file_;
};

// Appends to problems without clearing it, so a caller passing a list already in use must compare
// sizes. The stand-alone components die with the local loader; assets that fields refer to are
// still requested from the cache.
void ValidateDocument(Runtime& runtime, AssetCache& cache, const std::string& file, const nlohmann::json& root,
                      bool isTemplate, std::vector<std::string>& problems) {
  DocumentLoader validator(runtime, cache, file, false);
  if (isTemplate) {
    validator.LoadTemplate(root, nullptr);
  } else {
    validator.LoadScene(root);
  }
  validator.ApplyFields();
  problems.insert(problems.end(), validator.Problems().begin(), validator.Problems().end());
}

// Reports the path as it was given, since there is no normalized key to name when normalizing
// fails.
std::string NormalizeOrThrow(std::string_view path) {
  try {
    return NormalizeAssetPath(path);
  } catch (const std::invalid_argument& error) {
    throw SceneFileError({std::string(path) + ": " + error.what()});
  }
}

std::string ReadAssetText(const AssetCache& cache, const std::string& key) {
  try {
    return ReadTextFile(AssetFile(cache.Root(), key));
  } catch (const std::exception& error) {
    throw SceneFileError({key + ": " + error.what()});
  }
}

AssetKind ObjectTemplateAssetKind() {
  AssetKind kind;
  kind.name = "ObjectTemplate";
  kind.type = typeid(ObjectTemplate);
  kind.suffix = std::string(kTemplateSuffix);
  kind.create = []() -> std::shared_ptr<void> {
    // Converted to ObjectTemplate before the type is erased, because asset references cast the
    // void pointer back to exactly that type.
    return std::static_pointer_cast<void>(std::shared_ptr<ObjectTemplate>(std::make_shared<FileTemplate>()));
  };
  kind.fill = [](void* asset, const nlohmann::json& root, AssetFillContext& context) {
    // Undoes the erasure in the same two steps: first to the ObjectTemplate that was stored, then
    // down to FileTemplate.
    auto* objectTemplate = static_cast<FileTemplate*>(static_cast<ObjectTemplate*>(asset));
    const std::size_t before = context.problems.size();
    ValidateDocument(context.cache.GetRuntime(), context.cache, context.file, root, true, context.problems);
    // The context may already hold problems of other files, so only growth of the list counts as
    // failure here. On failure the document is not stored, and Build would throw.
    if (context.problems.size() == before) {
      objectTemplate->SetDocument(root, context.file);
    }
  };
  return kind;
}

}  // namespace

namespace detail {

nlohmann::json ParseSceneDocument(std::string_view file, std::string_view text) {
  try {
    ParsedJson parsed(text);
    return parsed.TakeRoot();
  } catch (const JsonError& error) {
    throw SceneFileError({std::string(file) + ": /: " + error.what()});
  }
}

void RegisterObjectTemplateKind(TypeRegistry& types) {
  // The asset cache itself knows only the kinds registered with it; again changes nothing.
  if (types.FindAssetKind(typeid(ObjectTemplate)) == nullptr) types.RegisterAssetKind(ObjectTemplateAssetKind());
}

}  // namespace detail

LoadedScene LoadSceneText(Runtime& runtime, std::string_view fileName, std::string_view text) {
  detail::RegisterObjectTemplateKind(TypesOf(runtime));
  AssetCache& cache = runtime.GetService<AssetCache>();
  AssetCache::Transaction transaction(cache);
  const std::string file(fileName);
  // One walk that builds as it checks: inside the batch no creation hook runs, so a file found
  // faulty part way is taken back whole, with every problem it has, as if never read. (A walk
  // that only checks, then one that builds, read every object twice.) The walk goes along
  // with the parser: each object entry is built as soon as it is read and its JSON freed
  // while still in the cache, instead of walking (and freeing) a whole file's tree later.
  const std::size_t before = runtime.Objects().size();
  Runtime::CreationBatch batch(runtime);
  std::optional<DocumentLoader> loader;
  loader.emplace(runtime, cache, file, true);
  DocumentLoader* builder = &*loader;
  try {
    nlohmann::json root;
    const std::function<void(nlohmann::json&, std::size_t)> onObject = [&](nlohmann::json& node, std::size_t i) {
      builder->LoadStreamedObject(node, i);
    };
    if (detail::ParseJsonStreaming(text, "objects", root, onObject)) {
      builder->FinishStreamedScene(root);
    } else {
      // Malformed, or a text the fast reader leaves to the thorough parser: what the stream
      // built goes, and the file is read whole (a malformed one gets its message here).
      runtime.DiscardCreatedSince(before);
      builder = &loader.emplace(runtime, cache, file, true);
      root = detail::ParseSceneDocument(file, text);
      builder->LoadScene(root);
    }
    builder->ApplyFields();
  } catch (...) {
    transaction.Fail();
    runtime.DiscardCreatedSince(before);
    throw;
  }
  if (!builder->Problems().empty()) {
    transaction.Fail();
    runtime.DiscardCreatedSince(before);
    throw SceneFileError(builder->Problems());
  }
  return std::move(builder->Result());
}

// The normalized key both locates the file under the assets root and names it in problem messages.
LoadedScene LoadSceneFile(Runtime& runtime, std::string_view path) {
  const std::string key = NormalizeOrThrow(path);
  return LoadSceneText(runtime, key, ReadAssetText(runtime.GetService<AssetCache>(), key));
}

void ValidateSceneFile(Runtime& runtime, std::string_view path) {
  detail::RegisterObjectTemplateKind(TypesOf(runtime));
  AssetCache& cache = runtime.GetService<AssetCache>();
  AssetCache::Transaction transaction(cache);
  try {
    const std::string key = NormalizeOrThrow(path);
    const nlohmann::json root = detail::ParseSceneDocument(key, ReadAssetText(cache, key));
    std::vector<std::string> problems;
    ValidateDocument(runtime, cache, key, root, false, problems);
    if (!problems.empty()) {
      throw SceneFileError(std::move(problems));
    }
  } catch (const SceneFileError&) {
    transaction.Fail();
    throw;
  }
}

std::shared_ptr<ObjectTemplate> LoadObjectTemplate(Runtime& runtime, std::string_view path) {
  detail::RegisterObjectTemplateKind(TypesOf(runtime));
  return runtime.GetService<AssetCache>().Load<ObjectTemplate>(path);
}

}  // namespace Engine
