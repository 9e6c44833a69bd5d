/*
 * Runs the scene loader on fixture files, inline JSON and randomly damaged JSON, and checks both
 * the objects it builds and what a failed load leaves behind. A shared fixture holds a Runtime; a
 * load finds component types in that runtime's registry and shared assets in its cache, so both
 * must be set up before a load can succeed. Good input is checked field by field, by writing it
 * out and reading it again, and by instantiating templates. Bad input has to end in an error that
 * names the file and the JSON path, with no objects and no cached assets left. Separate tests
 * apply the same rules through the checker and the path normalizer, which need no runtime.
 */
#include "platform/serial/scene_loader.h"

#include "platform/serial/component_registry.h"
#include "tests/platform/serial/scene_test_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace Engine;
using SceneTest::DurationSettings;
using SceneTest::Mover;
using SceneTest::Partner;
using SceneTest::Probe;
using SceneTest::Secret;
using SceneTest::SpeedSettings;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// TOL_FIXTURES_DIR must be defined by the build. The three paths are built from one another, which
// works because globals of one source file are initialized from top to bottom, so kFixtures has to
// stay first.
const std::filesystem::path kFixtures = std::filesystem::path(TOL_FIXTURES_DIR) / "serial";
const std::filesystem::path kAssets = kFixtures / "assets";
const std::filesystem::path kBroken = kFixtures / "broken";

// Binary mode keeps the bytes as they are on disk, without newline translation. A file that cannot
// be opened gives an empty string and no error.
std::string ReadFixture(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file that already exists, so a loop can reuse one path. The stream is a temporary and
// closes at the end of its statement, which means the text is on disk when the function returns.
void WriteFile(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Looks at direct children only, not at deeper descendants, and returns the first match, or null
// when no child has the name.
GameObject* ChildNamed(GameObject& parent, std::string_view name) {
  for (Transform* child : parent.GetTransform().Children()) {
    if (child->GetGameObject().Name() == name) {
      return &child->GetGameObject();
    }
  }
  return nullptr;
}

/// Compares two JSON values, numbers within `tolerance` (Euler angles come back through a
/// quaternion).
void ExpectJsonNear(const nlohmann::json& a, const nlohmann::json& b, const std::string& where = "") {
  // Numbers are handled before the type check because the JSON library has separate types for
  // signed, unsigned and floating numbers: 2 and 2.0 would differ in type() and still count as
  // equal here.
  if (a.is_number() && b.is_number()) {
    EXPECT_NEAR(a.get<double>(), b.get<double>(), 1e-3) << where;
    return;
  }
  // A failed ASSERT only returns from the current call. The caller's loop goes on, so one run can
  // report differences in several branches, each with its path in `where`.
  ASSERT_EQ(a.type(), b.type()) << where << ": " << a.dump() << " vs " << b.dump();
  if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ExpectJsonNear(a[i], b[i], where + "/" + std::to_string(i));
    }
  } else if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << where << ": " << a.dump() << " vs " << b.dump();
    // Walking the keys of one side is enough: with equal sizes and each key of `a` present in `b`,
    // `b` cannot hold an extra one.
    for (const auto& item : a.items()) {
      ASSERT_TRUE(b.contains(item.key())) << where << "/" << item.key();
      ExpectJsonNear(item.value(), b[item.key()], where + "/" + item.key());
    }
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

// GoogleTest builds a new fixture for each test, so objects, cached assets and the assets root do
// not carry over from one test to the next. Types are registered and the root set in the
// constructor, before the test body runs.
class SceneLoaderTest : public ::testing::Test {
 protected:
  SceneLoaderTest() {
    RegisterSceneTestTypes(TypesOf(runtime));
    cache.SetRoot(kAssets);
  }

  // Must be declared before `cache`: members are initialized in declaration order, and the
  // reference is taken from a service of this runtime.
  Runtime runtime;
  AssetCache& cache = runtime.GetService<AssetCache>();
};

// The expected values mirror all_kinds.scene.json, so a change to that fixture has to be matched
// here. The round trip, error and fuzz tests load the same file.
TEST_F(SceneLoaderTest, EveryFieldKindAndReferenceKindLoads) {
  const LoadedScene scene = LoadSceneFile(runtime, "scenes/all_kinds.scene.json");
  // Three objects are looked up by id below, yet there are two roots: object 2 is a child of
  // object 1, and children are reached through byId or their parent's transform.
  ASSERT_EQ(scene.roots.size(), 2u);
  GameObject& root = *scene.byId.at(1);
  GameObject& child = *scene.byId.at(2);
  GameObject& other = *scene.byId.at(3);
  EXPECT_EQ(scene.roots[0], &root);
  EXPECT_EQ(child.GetTransform().Parent(), &root.GetTransform());

  EXPECT_EQ(root.Name(), "Root");
  EXPECT_EQ(root.Tag(), "Player");
  EXPECT_EQ(root.Layer(), "UI");
  EXPECT_FALSE(child.ActiveSelf());
  EXPECT_EQ(other.Tag(), "Untagged");
  EXPECT_EQ(other.Layer(), "Default");
  EXPECT_TRUE(Approximately(root.GetTransform().LocalPosition(), Vector3{1, 2, 3}));
  EXPECT_TRUE(Approximately(root.GetTransform().LocalScale(), Vector3{2, 2, 2}));
  const Vector3 euler = root.GetTransform().LocalEulerAngles();
  EXPECT_NEAR(euler.x, 10, 1e-3);
  EXPECT_NEAR(euler.y, 20, 1e-3);
  EXPECT_NEAR(euler.z, 30, 1e-3);

  const Probe& probe = *root.GetComponent<Probe>();
  EXPECT_EQ(probe.count, 42);
  // Exact comparison is fine for these values: 2.5, 0.125, 1.5, -2 and 0.5 have exact binary
  // forms. The angles pass through a quaternion, so they get a tolerance instead.
  EXPECT_EQ(probe.speed, 2.5f);
  EXPECT_EQ(probe.precise, 0.125);
  EXPECT_TRUE(probe.flag);
  EXPECT_EQ(probe.label, "hello");
  EXPECT_EQ(probe.direction, SceneTest::Direction::East);
  EXPECT_EQ(probe.offset.x, 1.5f);
  EXPECT_EQ(probe.offset.y, -2.0f);
  EXPECT_TRUE(Approximately(probe.position, Vector3{1, 2, 3}));
  EXPECT_NEAR(probe.rotation.EulerAngles().y, 90, 1e-3);
  EXPECT_EQ(probe.tint.g, 0.5f);
  EXPECT_EQ(probe.tint.a, 1.0f);
  EXPECT_EQ(probe.numbers, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(probe.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(probe.turns, (std::vector<SceneTest::Direction>{SceneTest::Direction::North, SceneTest::Direction::West}));
  // std::vector<bool> packs its elements and hands out proxies rather than bool references, so it
  // is a different case from the other lists here.
  EXPECT_EQ(probe.switches, (std::vector<bool>{true, false, true}));
  // ASSERT rather than EXPECT, since the next lines index into the list and would read past its
  // end if it were shorter.
  ASSERT_EQ(probe.others.size(), 2u);
  EXPECT_EQ(probe.others[0].Get(), &child);
  EXPECT_EQ(probe.others[1].Get(), &other);
  EXPECT_EQ(probe.target.Get(), &child);
  EXPECT_FALSE(probe.nothing);
  // The reference names a component, so it must give the Partner on the child and not the one that
  // the root carries itself.
  EXPECT_EQ(probe.partner.Get(), child.GetComponent<Partner>());
  EXPECT_EQ(probe.home.label, "home");
  EXPECT_EQ(probe.home.wait, 0.5f);
  EXPECT_EQ(probe.home.target.Get(), &other);
  ASSERT_EQ(probe.route.size(), 2u);
  EXPECT_EQ(probe.route[1].point.x, 5.0f);
  EXPECT_EQ(probe.route[1].wait, 1.0f);
  EXPECT_EQ(probe.route[0].wait, 0.0f);

  // Fields are set, and references resolved, before any creation hook runs.
  EXPECT_EQ(probe.labelAtAwake, "hello");
  // The root's own Partner holds 7, so the 9 also shows that the hook saw the Partner of the
  // referenced object.
  EXPECT_EQ(probe.partnerValueAtAwake, 9);

  // The enabled flag; private members through the class's own list.
  EXPECT_FALSE(root.GetComponent<Partner>()->IsEnabled());
  EXPECT_EQ(root.GetComponent<Partner>()->value, 7);
  EXPECT_EQ(other.GetComponent<Secret>()->Hidden(), 5);
  // Object 3 points back to object 1, while object 1 points ahead to objects 2 and 3. References
  // therefore have to resolve whatever the order of the entries in the file.
  EXPECT_EQ(other.GetComponent<Probe>()->target.Get(), &root);

  // One asset path, one object: across components, spellings of the path and other assets.
  ASSERT_TRUE(probe.settings);
  EXPECT_EQ(probe.settings->speed, 3.5f);
  EXPECT_EQ(probe.settings->lanes, 4);
  // Compares which object is held, not its values: two separately loaded copies with equal fields
  // would fail here.
  EXPECT_EQ(other.GetComponent<Probe>()->settings, probe.settings);
  ASSERT_TRUE(probe.duration);
  EXPECT_EQ(probe.duration->seconds, 1.5);
  EXPECT_EQ(probe.duration->speed, probe.settings);
  EXPECT_EQ(cache.Load<SpeedSettings>("settings/speed.asset.json"), probe.settings);
  EXPECT_EQ(probe.spawn, LoadObjectTemplate(runtime, "templates/car.template.json"));
}

// Loads, writes, loads the written text and writes again. Comparing the two written documents
// covers the fields the writer puts out, without listing them a second time.
TEST_F(SceneLoaderTest, WrittenSceneReadsBackToTheSameValues) {
  const LoadedScene scene = LoadSceneFile(runtime, "scenes/all_kinds.scene.json");
  const nlohmann::json first = WriteSceneObjects(TypesOf(runtime), scene.roots, &cache);

  // Relies on Probe being the first component of the first root. Asset fields are expected as a
  // path and object fields as an id, not as the contents of what they point to.
  const nlohmann::json& probeFields = first["objects"][0]["components"][0]["fields"];
  EXPECT_EQ(probeFields["partner"], (nlohmann::json{{"ref", 2}, {"component", "Partner"}}));
  EXPECT_EQ(probeFields["settings"], (nlohmann::json{{"asset", "settings/speed.asset.json"}}));
  EXPECT_EQ(probeFields["direction"], "East");
  // 1, 0.5 and 0.25 survive the way through float unchanged, so the written color can be compared
  // exactly.
  EXPECT_EQ(probeFields["tint"], (nlohmann::json{1.0, 0.5, 0.25, 1.0}));
  EXPECT_TRUE(probeFields["nothing"].is_null());

  // The copy goes into the same runtime while the first scene is still alive, although both use
  // the same ids. Ids therefore have meaning within one load only, which the pointer checks below
  // confirm.
  const LoadedScene copy = LoadSceneText(runtime, "copy.scene.json", first.dump());
  ExpectJsonNear(first, WriteSceneObjects(TypesOf(runtime), copy.roots, &cache));
  // The copy's references point into the copy.
  EXPECT_EQ(copy.roots[0]->GetComponent<Probe>()->target.Get(), ChildNamed(*copy.roots[0], "Child"));
  EXPECT_NE(copy.roots[0], scene.roots[0]);
}

// One row of the error table. The last two members have defaults, so a row can stop after
// `message`; a row that sets `root` has to spell out `prefixOnly` as well, because the values are
// given in order.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* message;  // the whole first message, or its start when `prefixOnly`
  bool prefixOnly = false;
  // A folder name below kFixtures, such as "broken"; null keeps the root that the fixture has set.
  const char* root = nullptr;  // assets root other than the good fixtures
};

// Each row holds one fault, and its text is loaded under the name scenes/junction.scene.json.
// Numbers in the paths are positions from 0, not ids: in WrongKindInChild the object with id 2 is
// /objects/0/children/0. Prefix rows leave the parser's own wording open. In MalformedAfterEntries
// the text has 81 characters, so column 82 is the place just past its end. ProblemInsideAsset
// expects the asset file to be named, not the scene that refers to it.
const ErrorCase kErrorCases[] = {
    {"Malformed", R"({"objects": [)", "scenes/junction.scene.json: /: malformed JSON text", true},
    // Entries already built when the text turns out bad are taken back (the test's checks).
    {"MalformedAfterEntries", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe"}]}, {"id": 2,)",
     "scenes/junction.scene.json: /: malformed JSON text: parse error at line 1, column 82", true},
    {"LoneSurrogateInALaterEntry", R"({"objects": [{"id": 1, "name": "A"}, {"id": 2, "name": "\udc00"}]})",
     "scenes/junction.scene.json: /: malformed JSON text", true},
    {"EntryNotObjectAfterAnObject", R"({"objects": [{"id": 1, "name": "A"}, 5]})",
     "scenes/junction.scene.json: /objects/1: expected an object entry"},
    {"NotAnObjectList", R"({"objects": 3})",
     "scenes/junction.scene.json: /objects: expected an array of object entries"},
    {"MissingObjects", R"({})", "scenes/junction.scene.json: /: missing member \"objects\""},
    {"EntryNotObject", R"({"objects": [5]})", "scenes/junction.scene.json: /objects/0: expected an object entry"},
    {"MissingId", R"({"objects": [{"name": "A"}]})", "scenes/junction.scene.json: /objects/0: missing member \"id\""},
    {"UnknownObjectMember", R"({"objects": [{"id": 1, "name": "A", "colour": 1}]})",
     "scenes/junction.scene.json: /objects/0/colour: an object entry has no member \"colour\""},
    {"DuplicateId", R"({"objects": [{"id": 1, "name": "A"}, {"id": 1, "name": "B"}]})",
     "scenes/junction.scene.json: /objects/1/id: id 1 is already used by /objects/0"},
    {"UnknownLayer", R"({"objects": [{"id": 1, "name": "A", "layer": "Sky"}]})",
     "scenes/junction.scene.json: /objects/0/layer: unknown layer \"Sky\""},
    {"TransformWrongKind", R"({"objects": [{"id": 1, "name": "A", "transform": {"scale": 2}}]})",
     "scenes/junction.scene.json: /objects/0/transform/scale: expected an array [x, y, z]"},
    {"UnknownType", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Nope"}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/type: unknown component type \"Nope\" (register it in "
     "its area's Register...Types function and call that from TolGame::RegisterAllTypes (apps/tolgame/type_list.cpp))"},
    {"EnabledWrongKind", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Partner", "enabled": 1}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/enabled: expected true or false"},
    {"UnknownField",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {"bogus": 1}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/bogus: Probe has no field \"bogus\""},
    {"WrongKindNumber", R"({"objects": [{"id": 0, "name": "A"}, {"id": 1, "name": "B"}, {"id": 2, "name": "C"},
        {"id": 3, "name": "D", "components": [{"type": "Partner"}, {"type": "Probe", "fields": {"speed": "fast"}}]}]})",
     "scenes/junction.scene.json: /objects/3/components/1/fields/speed: expected a number"},
    {"WrongKindInChild", R"({"objects": [{"id": 1, "name": "A", "children": [{"id": 2, "name": "B",
        "components": [{"type": "Partner", "fields": {"value": 1.5}}]}]}]})",
     "scenes/junction.scene.json: /objects/0/children/0/components/0/fields/value: expected an integer"},
    {"WrongVectorLength",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {"position": [1, 2]}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/position: expected an array [x, y, z]"},
    {"WrongListElement",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {"numbers": [1, "2"]}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/numbers/1: expected an integer"},
    {"UnknownEnumName",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {"direction": "Up"}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/direction: \"Up\" is not a Direction (one of North, "
     "East, South, West)"},
    {"NestedUnknownMember",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {"home": {"where": 1}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/home/where: Waypoint has no member \"where\""},
    {"ReferenceWrongShape",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {"target": 1}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/target: expected an object reference {\"ref\": id} or "
     "null"},
    {"MissingReference", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "settings": {"asset": "settings/speed.asset.json"}, "target": {"ref": 99}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/target: no object with id 99 in this file"},
    {"MissingReferenceInNestedRecord",
     R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "route": [{}, {"target": {"ref": 4}}]}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/route/1/target: no object with id 4 in this file"},
    {"MissingComponent", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "partner": {"ref": 1, "component": "Partner"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/partner: object 1 has no Partner component"},
    {"ComponentOfOtherType", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "partner": {"ref": 1, "component": "Probe"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/partner: component \"Probe\" is not a Partner"},
    {"MissingAssetFile", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "settings": {"asset": "settings/missing.asset.json"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/settings: asset \"settings/missing.asset.json\": file "
     "not found"},
    {"AssetPathEscapes", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "settings": {"asset": "../assets/settings/speed.asset.json"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/settings: asset path "
     "\"../assets/settings/speed.asset.json\": "
     "\"..\" is not allowed (paths stay inside the assets folder)"},
    {"AssetPathAbsolute", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "settings": {"asset": "/etc/speed.asset.json"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/settings: asset path \"/etc/speed.asset.json\": "
     "an absolute path is not allowed (paths are relative to the assets folder)"},
    {"AssetOfOtherType", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "settings": {"asset": "settings/duration.asset.json"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/settings: asset \"settings/duration.asset.json\" is a "
     "DurationSettings, not a SpeedSettings"},
    {"AssetOfOtherKind", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "spawn": {"asset": "settings/speed.asset.json"}}}]}]})",
     "scenes/junction.scene.json: /objects/0/components/0/fields/spawn: asset \"settings/speed.asset.json\": a "
     "ObjectTemplate "
     "file name ends in \".template.json\""},
    {"ProblemInsideAsset", R"({"objects": [{"id": 1, "name": "A", "components": [{"type": "Probe", "fields": {
        "settings": {"asset": "settings/bad.asset.json"}}}]}]})",
     "settings/bad.asset.json: /fields/speed: expected a number", false, "broken"},
};

// Takes WithParamInterface rather than TestWithParam, because SceneLoaderTest already derives from
// ::testing::Test and a second Test base would be ambiguous.
class SceneErrorTest : public SceneLoaderTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SceneErrorTest, NamesFileAndPathAndLeavesNothing) {
  const ErrorCase& c = GetParam();
  if (c.root != nullptr) {
    cache.SetRoot(kFixtures / c.root);
  }
  try {
    LoadSceneText(runtime, "scenes/junction.scene.json", c.text);
    // Reached only when the load did not throw. An exception of another type passes the handler
    // below and is reported by GoogleTest as a failure, so the error type is checked too.
    FAIL() << "loaded";
  } catch (const SceneFileError& error) {
    if (c.prefixOnly) {
      EXPECT_THAT(error.what(), StartsWith(c.message));
    } else {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // One fault must give one message. A follow-on complaint caused by the first problem would
    // fail here even when the first message is right.
    EXPECT_EQ(error.Problems().size(), 1u) << testing::PrintToString(error.Problems());
  }
  EXPECT_TRUE(runtime.Objects().empty());
  // Matters for rows such as MissingReference, where a good settings asset is named beside the
  // broken reference: an asset that was loaded on the way must be dropped together with the
  // objects.
  EXPECT_EQ(cache.Count(), 0u);
  // The failed load left no trace that a good load could trip over.
  cache.SetRoot(kAssets);
  // Uses the same runtime on purpose: leftover objects, ids or half-loaded assets would come to
  // light in this second load.
  EXPECT_NO_THROW(LoadSceneFile(runtime, "scenes/all_kinds.scene.json"));
}

// The row name becomes the end of the test name, so it has to be unique in the table and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SceneErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneLoaderTest, EveryProblemOfAFileIsReported) {
  try {
    LoadSceneText(runtime, "scenes/many.scene.json", R"({"objects": [
            {"id": 1, "name": "A", "layer": "Sky", "components": [{"type": "Probe", "fields": {"count": "x", "target": {"ref": 8}}}]},
            {"id": 2, "name": "B", "components": [{"type": "Nope"}]}]})");
    FAIL() << "loaded";
  } catch (const SceneFileError& error) {
    // ElementsAre fixes the order as well. The unknown type in object 1 comes before the bad
    // fields of object 0, because fields are read after the entries of the whole file; only then
    // can a reference such as id 8 be judged. The hint comes from kTypeListHint here, but the
    // UnknownType row of kErrorCases spells it out, so a new wording has to be put there too.
    EXPECT_THAT(error.Problems(),
                ::testing::ElementsAre(
                    "scenes/many.scene.json: /objects/0/layer: unknown layer \"Sky\"",
                    "scenes/many.scene.json: /objects/1/components/0/type: unknown component type \"Nope\" (" +
                        std::string(kTypeListHint) + ")",
                    "scenes/many.scene.json: /objects/0/components/0/fields/count: expected an integer",
                    "scenes/many.scene.json: /objects/0/components/0/fields/target: no object with id 8 in this file"));
  }
  EXPECT_TRUE(runtime.Objects().empty());
}

// Entries are built as the parser reads them; the file's top level is checked once it is read.
TEST_F(SceneLoaderTest, TopLevelProblemsComeFirstAndARepeatedObjectListCountsOnce) {
  try {
    LoadSceneText(runtime, "scenes/many.scene.json", R"({"objects": [
            {"id": 1, "name": "A", "layer": "Sky"}], "colour": 1})");
    FAIL() << "loaded";
  } catch (const SceneFileError& error) {
    // "colour" stands after the object list in the text, yet its problem is listed first.
    EXPECT_THAT(error.Problems(),
                ::testing::ElementsAre("scenes/many.scene.json: /colour: a scene file has no member \"colour\"",
                                       "scenes/many.scene.json: /objects/0/layer: unknown layer \"Sky\""));
  }
  EXPECT_TRUE(runtime.Objects().empty());
  // A member given twice counts with its later value, as everywhere in the engine's JSON.
  const LoadedScene scene = LoadSceneText(runtime, "scenes/twice.scene.json", R"({
      "objects": [{"id": 1, "name": "First"}, {"id": 2, "name": "Second"}],
      "objects": [{"id": 3, "name": "Later"}]})");
  // One object, not three: the two entries of the first list must be gone from the runtime, not
  // merely absent from the returned scene.
  ASSERT_EQ(runtime.Objects().size(), 1u);
  EXPECT_EQ(runtime.Objects().front()->Name(), "Later");
  EXPECT_EQ(scene.byId.count(3), 1u);
}

TEST_F(SceneLoaderTest, TemplateCopiesAreFreshAndShareSettings) {
  const auto objectTemplate = LoadObjectTemplate(runtime, "templates/car.template.json");
  // The leading "./" is normalized away, so both spellings lead to the same cached template.
  EXPECT_EQ(LoadObjectTemplate(runtime, "./templates/car.template.json"), objectTemplate);

  GameObject& first = runtime.Instantiate(*objectTemplate);
  GameObject& second = runtime.Instantiate(*objectTemplate, Vector3{4, 0, 2}, Quaternion::Euler(0, 90, 0));
  // Two copies of two objects each, the car and its wheel. The loaded template itself does not
  // count as an object of the runtime.
  ASSERT_EQ(runtime.Objects().size(), 4u);
  EXPECT_NE(&first, &second);
  EXPECT_NE(first.InstanceId(), second.InstanceId());
  EXPECT_EQ(second.Name(), "Car");
  EXPECT_EQ(second.Tag(), "Car");
  EXPECT_TRUE(Approximately(second.GetTransform().Position(), Vector3{4, 0, 2}));

  const Mover& a = *first.GetComponent<Mover>();
  const Mover& b = *second.GetComponent<Mover>();
  // References inside a template resolve within its own copy.
  EXPECT_EQ(a.wheel.Get(), ChildNamed(first, "Wheel"));
  EXPECT_EQ(b.wheel.Get(), ChildNamed(second, "Wheel"));
  EXPECT_NE(a.wheel.Get(), b.wheel.Get());
  // Creation hooks ran after the whole copy existed with its fields.
  EXPECT_EQ(a.wheelValueAtAwake, 3);
  EXPECT_EQ(b.wheelValueAtAwake, 3);
  // A template may refer to itself.
  EXPECT_EQ(a.self, objectTemplate);

  // One settings object for every copy, the scene and the cache: a run-time change is seen by all.
  ASSERT_TRUE(a.settings);
  EXPECT_EQ(a.settings, b.settings);
  const LoadedScene garage = LoadSceneFile(runtime, "scenes/garage.scene.json");
  const Mover& inScene = *garage.roots[0]->GetComponent<Mover>();
  EXPECT_EQ(inScene.settings, a.settings);
  EXPECT_EQ(inScene.self, objectTemplate);
  // Changes the object in this test's cache, not the file, which holds 3.5. Reading 9 through the
  // cache afterwards shows that Load hands out the live object and does not read the file again.
  a.settings->speed = 9.0f;
  EXPECT_EQ(cache.Load<SpeedSettings>("settings/speed.asset.json")->speed, 9.0f);
}

TEST_F(SceneLoaderTest, SceneListBuildsScenesThatLoadTheirFiles) {
  Runtime other;
  // A new Runtime does not know the test types, so the registry is copied before the scenes are
  // loaded.
  TypesOf(other) = TypesOf(runtime);
  // Nothing here sets an assets root for `other`, so the place of the list file, in the scenes
  // folder below the assets folder, has to supply it.
  EXPECT_EQ(InstallSceneList(other, kAssets / "scenes" / "scene_list.json"), 2);
  ASSERT_EQ(other.Scenes().Count(), 2);
  // A scene's name is its file name without the folder and the ".scene.json" ending; its index is
  // its position in the list.
  EXPECT_EQ(other.Scenes().Get(0).name, "all_kinds");
  EXPECT_EQ(other.Scenes().Get(1).name, "garage");

  other.LoadScene(1);
  // LoadScene only asks for the change; the file is read during the next Step. A lookup between
  // the two calls would still see the previous scene.
  other.Step(1.0 / 60);
  EXPECT_EQ(other.ActiveSceneName(), "garage");
  EXPECT_NE(other.Find("Garage"), nullptr);
  other.LoadScene(0);
  other.Step(1.0 / 60);
  EXPECT_EQ(other.Find("Garage"), nullptr);
  EXPECT_NE(other.Find("Root"), nullptr);
}

TEST_F(SceneLoaderTest, FailingSceneOfTheListLeavesTheSceneEmpty) {
  Runtime other;
  TypesOf(other) = TypesOf(runtime);
  InstallSceneList(other, kBroken / "scenes" / "scene_list.json");
  // Stays outside the try block because the failure is expected from Step, where the loading takes
  // place.
  other.LoadScene(1);
  try {
    other.Step(1.0 / 60);
    FAIL() << "loaded";
  } catch (const SceneLoadError& error) {
    EXPECT_EQ(std::string(error.what()),
              "scenes/bad_field.scene.json: /objects/0/components/0/fields/value: expected an integer");
  }
  EXPECT_TRUE(other.Objects().empty());
  EXPECT_EQ(other.GetService<AssetCache>().Count(), 0u);
  // The runtime must stay usable after the exception, so another scene of the same list is loaded
  // without reinstalling it.
  other.LoadScene(0);
  other.Step(1.0 / 60);
  EXPECT_NE(other.Find("Fine"), nullptr);
}

// The registry belongs to its runtime: types registered in one are unknown in another, which
// refuses the same file with the loader's message, and a copy of the registry reads it.
TEST_F(SceneLoaderTest, TypesBelongToTheRuntimeThatRegisteredThem) {
  EXPECT_NO_THROW(LoadSceneFile(runtime, "scenes/all_kinds.scene.json"));
  Runtime bare;
  // With the assets root set as in the fixture, the missing types are the only reason left for the
  // load to fail.
  bare.GetService<AssetCache>().SetRoot(kAssets);
  try {
    LoadSceneFile(bare, "scenes/all_kinds.scene.json");
    FAIL() << "loaded without its types";
  } catch (const SceneFileError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("unknown component type"));
  }
  EXPECT_TRUE(bare.Objects().empty());
  // Replacing the registry after a failed load is enough; the runtime does not have to be rebuilt.
  TypesOf(bare) = TypesOf(runtime);
  EXPECT_NO_THROW(LoadSceneFile(bare, "scenes/all_kinds.scene.json"));
}

// CheckSceneList takes a type registry and no Runtime, and returns its findings in a report
// instead of throwing at the first bad file.
TEST(SceneCheckTest, GoodAssetsPass) {
  TypeRegistry types;
  RegisterSceneTestTypes(types);
  const CheckReport report = CheckSceneList(kAssets / "scenes" / "scene_list.json", types);
  EXPECT_TRUE(report.Ok()) << testing::PrintToString(report.problems);
  EXPECT_EQ(report.scenesChecked, 2);
  // The speed settings, the duration settings and the car template. The speed settings are
  // referred to from several places but count once.
  EXPECT_EQ(report.assetsChecked, 3);
}

TEST(SceneCheckTest, ReportsEveryProblemOfEveryFileOnce) {
  TypeRegistry types;
  RegisterSceneTestTypes(types);
  const CheckReport report = CheckSceneList(kBroken / "scenes" / "scene_list.json", types);
  EXPECT_THAT(report.problems,
              ::testing::ElementsAre(
                  "scenes/bad_field.scene.json: /objects/0/components/0/fields/value: expected an integer",
                  "settings/bad.asset.json: /fields/speed: expected a number",
                  "scenes/bad_ref.scene.json: /objects/0/components/0/fields/target: no object with id 5 in this file",
                  "templates/unused.template.json: /root/components/0/type: unknown component type \"Missing\" (" +
                      std::string(kTypeListHint) + ")"));
  // The counts are of files looked at, not of files that passed. Of these five files four have a
  // problem; the fifth is the first scene in the list, which loads in the test above.
  EXPECT_EQ(report.scenesChecked, 3);
  EXPECT_EQ(report.assetsChecked, 2);
}

TEST_F(SceneLoaderTest, SceneListEntriesStayInsideTheAssetsRoot) {
  struct Case {
    const char* list;
    const char* problem;
  };
  // The entries are refused for their form alone, as the files they name are not created here.
  // Inside the raw string, the double backslash is JSON's escape for a single one.
  const Case cases[] = {
      {R"({"scenes": ["../outside.scene.json"]})",
       "/scenes/0: \"..\" is not allowed (paths stay inside the assets folder)"},
      {R"({"scenes": ["scenes/../../x.scene.json"]})",
       "/scenes/0: \"..\" is not allowed (paths stay inside the assets folder)"},
      {R"({"scenes": ["/tmp/x.scene.json"]})",
       "/scenes/0: an absolute path is not allowed (paths are relative to the assets folder)"},
      {R"({"scenes": ["scenes\\x.scene.json"]})", "/scenes/0: paths use '/' separators only"},
      {R"({"scenes": ["scenes/x.json"]})", "/scenes/0: a scene file name ends in \".scene.json\""},
      {R"({"scenes": [3]})", "/scenes/0: expected a string"},
      {R"({"scenes": "x"})", "/scenes: expected an array of scene file paths"},
      {R"({"levels": []})", "/levels: a scene list has no member \"levels\""},
  };
  // The list is written below the runtime's data folder, so the fixtures stay untouched. Each case
  // overwrites the same file.
  const std::filesystem::path listFile = runtime.DataDir() / "assets" / "scenes" / "scene_list.json";
  for (const Case& c : cases) {
    WriteFile(listFile, c.list);
    try {
      ReadSceneList(listFile);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << c.list << " accepted";
    } catch (const SceneFileError& error) {
      // Messages about the list start with the path that was passed in, written with '/'
      // separators, and not with a path relative to the assets folder.
      EXPECT_EQ(std::string(error.what()), listFile.generic_string() + ": " + c.problem) << c.list;
    }
  }
}

// Empty and "." parts are dropped, so "./a//b.json" becomes "a/b.json". A ".." is refused even
// where it would stay inside the root, as in "a/../b.json", and a path that ends without a file
// name is refused too.
TEST(AssetPathTest, NormalizesOrRefuses) {
  const std::pair<const char*, const char*> accepted[] = {
      {"a/b.json", "a/b.json"}, {"./a//b.json", "a/b.json"}, {"a/./b.json", "a/b.json"}};
  for (const auto& [input, normalized] : accepted) {
    EXPECT_EQ(NormalizeAssetPath(input), normalized);
  }
  for (const char* refused : {"", "/a.json", "../a.json", "a/../b.json", "a\\b.json", "a/", ".", "a/.."}) {
    EXPECT_THROW(NormalizeAssetPath(refused), std::invalid_argument) << refused;
  }
}

// The two paths look harmless as text, with no ".." and no leading slash, so the refusal has to
// come from following the links on disk. One link is a file, the other a folder on the way to the
// file.
TEST_F(SceneLoaderTest, LinksOutOfTheRootAreRefused) {
  const std::filesystem::path root = runtime.DataDir() / "root";
  // A file of the right type and name, so that its location is the only ground for refusing it.
  WriteFile(runtime.DataDir() / "outside" / "speed.asset.json", R"({"type": "SpeedSettings"})");
  // The folder must exist before links can be created in it.
  std::filesystem::create_directories(root);
  std::filesystem::create_symlink(runtime.DataDir() / "outside" / "speed.asset.json", root / "file.asset.json");
  std::filesystem::create_directory_symlink(runtime.DataDir() / "outside", root / "folder");
  cache.SetRoot(root);
  for (const char* path : {"file.asset.json", "folder/speed.asset.json"}) {
    try {
      cache.Load<SpeedSettings>(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const SceneFileError& error) {
      EXPECT_THAT(error.what(), HasSubstr("the path leads out of the assets folder")) << path;
    }
  }
  EXPECT_EQ(cache.Count(), 0u);
}

// ---- fuzz-style robustness ------------------------------------------------------------------

/// Every value node of a JSON document, depth first (pointers stay valid while it is unchanged).
void CollectNodes(nlohmann::json& node, std::vector<nlohmann::json*>& out) {
  // The document itself comes first, so a mutation can also hit the top-level value.
  out.push_back(&node);
  if (node.is_array() || node.is_object()) {
    for (auto& child : node) {
      CollectNodes(child, out);
    }
  }
}

// Makes one change of a randomly chosen kind and returns the new text. `valid` must be non-empty,
// parseable JSON. The draws use the raw generator with a modulus, not the standard distributions,
// whose results differ between libraries; the same seed therefore gives the same mutations
// everywhere.
std::string Mutate(const std::string& valid, std::mt19937& random) {
  const int kind = static_cast<int>(random() % 4);
  if (kind == 0) {  // truncation
    // The length runs from 0 to size - 1, so at least one character is lost. The cut is made in
    // the raw text, before parsing.
    return valid.substr(0, random() % valid.size());
  }
  nlohmann::json document = nlohmann::json::parse(valid);
  std::vector<nlohmann::json*> nodes;
  CollectNodes(document, nodes);
  nlohmann::json& target = *nodes[random() % nodes.size()];
  if (kind == 1) {  // a value of another kind
    const nlohmann::json replacements[] = {nullptr,
                                           true,
                                           -3,
                                           2.5,
                                           "text",
                                           nlohmann::json::array({1, "x"}),
                                           nlohmann::json::object({{"ref", 1}}),
                                           nlohmann::json::object({{"asset", "settings/speed.asset.json"}}),
                                           nlohmann::json::object({{"id", 1}, {"name", "X"}})};
    target = replacements[random() % std::size(replacements)];
  } else if (kind == 2) {  // broken references: every id and reference renumbered at random
    // Each "ref" or "id" that is present has a chance of one in three to become a number from 0 to
    // 4. With ids 1 to 3 in the fixture this can produce duplicates, dangling references or the
    // old value again. Only existing members are overwritten, so the collected pointers stay valid
    // during the loop.
    for (nlohmann::json* node : nodes) {
      if (node->is_object()) {
        for (const char* key : {"ref", "id"}) {
          if (node->contains(key) && random() % 3 == 0) {
            (*node)[key] = static_cast<int>(random() % 5);
          }
        }
      }
    }
  } else if (target.is_object() && !target.empty()) {  // a member dropped
    // Object iterators cannot jump ahead by an index, hence the advance. Erasing leaves some
    // pointers in `nodes` dangling, but they are not read after this point.
    auto it = target.begin();
    std::advance(it, random() % target.size());
    target.erase(it);
  } else if (target.is_array() && !target.empty()) {
    target.erase(random() % target.size());
  }
  // If the chosen node is a plain value or an empty container, the last kind changes nothing, and
  // the text comes out as an equivalent, still valid scene.
  return document.dump();
}

TEST_F(SceneLoaderTest, MutatedScenesLoadOrFailCleanly) {
  const std::string valid = ReadFixture(kAssets / "scenes" / "all_kinds.scene.json");
  // A fixed seed makes the 400 texts the same in each run. The generator is shared by all rounds,
  // so a round's text depends on the rounds before it.
  std::mt19937 random(20240611);
  int loaded = 0;
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string text = Mutate(valid, random);
    try {
      const LoadedScene scene = LoadSceneText(runtime, "scenes/fuzz.scene.json", text);
      ++loaded;
      // Holds for the mutated texts too: the scene has two roots, and a mutation removes at most
      // one entry from the list.
      EXPECT_FALSE(runtime.Objects().empty());
      for (GameObject* root : scene.roots) {
        runtime.Destroy(*root);
      }
      // The objects have to be gone after this step, as checked at the end of the round; a step of
      // zero length lets no game time pass.
      runtime.Step(0);
    } catch (const SceneFileError& error) {
      // Only SceneFileError is accepted. An exception of the JSON library that got through the
      // loader would end the test as a failure.
      ++failed;
      // The referenced assets are good files, so the first problem is expected in the scene
      // itself, at a path that starts with "/".
      EXPECT_THAT(error.what(), StartsWith("scenes/fuzz.scene.json: /")) << text;
      EXPECT_TRUE(runtime.Objects().empty()) << text;
      EXPECT_EQ(cache.Count(), 0u) << text;
    }
    EXPECT_TRUE(runtime.Objects().empty());
    // A successful round leaves its assets in the cache. Without clearing them, the check for an
    // empty cache in a later failing round would count them.
    cache.Clear();
  }
  // Both outcomes occur, so the mutations reach past the parser and past validation.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
