// Serializable dictionary through the record JSON writer and reader.
#include "gm/foundation/tolmar_utils/serializable_dictionary/serializable_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "platform/serial/record_json.h"

namespace {

using TolmarUtils::SerializableDictionary::SerializableDictionary;

/// A stored record value, as the progress records are.
struct Step {
  std::string name;
  int attempts = 0;
  bool operator==(const Step&) const = default;
  TOL_RECORD(Step, name, attempts)
};

using Counts = SerializableDictionary<std::string, int>;
using Steps = SerializableDictionary<std::string, Step>;

// Copies the entries into an ordered std::map, so two dictionaries compare equal by their pairs
// even when they enumerate them in different orders. The value type comes from the dictionary's
// own DictionaryType, which lets one helper serve both Counts and Steps.
template <class D>
std::map<std::string, typename D::DictionaryType::mapped_type> Contents(const D& d) {
  return {d.begin(), d.end()};
}

TEST(SerializableDictionaryTest, EmptyWritesTwoEmptyArraysAndReadsBackEmpty) {
  Counts empty;
  EXPECT_EQ(Engine::JsonUtility::ToJson(empty), R"({"m_keys":[],"m_values":[]})");
  EXPECT_EQ(Engine::JsonUtility::FromJson<Counts>(R"({"m_keys":[],"m_values":[]})").Count(), 0u);
  EXPECT_EQ(Engine::JsonUtility::FromJson<Counts>("{}").Count(), 0u);  // missing members read as empty arrays
}

TEST(SerializableDictionaryTest, RoundTripKeepsPairsAndArraysFollowEnumerationOrder) {
  Steps d;
  d.Set("level_1", Step{"intro", 1});
  d.Set("level_2", Step{"ticket", 3});
  d.Add("level_3", Step{"crossing", 2});
  const std::string text = Engine::JsonUtility::ToJson(d);
  // Snapshot order is the inner dictionary's enumeration order.
  std::vector<std::string> enumerated;
  // The expected text is assembled from the order the dictionary really enumerates, so the test
  // does not depend on that order matching the order of the Set and Add calls.
  for (const auto& [k, v] : d) enumerated.push_back(k);
  EXPECT_EQ(d.SnapshotKeys(), std::optional(enumerated));
  std::string expected = R"({"m_keys":[)";
  // The first key opens with a quote alone and later ones with a comma and a quote, so two keys
  // give "level_1","level_2" with no trailing comma.
  for (std::size_t i = 0; i < enumerated.size(); ++i) expected += (i ? ",\"" : "\"") + enumerated[i] + "\"";
  expected += R"(],"m_values":[)";
  // Values are looked up through the enumerated keys, which ties position i of m_values to
  // position i of m_keys. A writer that ordered the two arrays differently would fail the text
  // comparison.
  for (std::size_t i = 0; i < enumerated.size(); ++i)
    expected += (i ? "," : "") + Engine::JsonUtility::ToJson(d[enumerated[i]]);
  expected += "]}";
  EXPECT_EQ(text, expected);
  Steps back = Engine::JsonUtility::FromJson<Steps>(text);
  EXPECT_EQ(Contents(back), Contents(d));
}

// One JSON text and the pairs that must be present after reading it. ReadRules reads the text into
// a fresh dictionary; the overwrite test reads it over one that already holds a=1 and b=2.
struct ReadCase {
  const char* name;
  const char* text;
  std::map<std::string, int> expected;
};

TEST(SerializableDictionaryTest, ReadRules) {
  const ReadCase cases[] = {
      {"lengths_differ_reads_empty", R"({"m_keys":["a","b"],"m_values":[1]})", {}},
      {"repeated_key_keeps_later", R"({"m_keys":["a","b","a"],"m_values":[1,2,3]})", {{"a", 3}, {"b", 2}}},
      {"plain", R"({"m_keys":["x"],"m_values":[7]})", {{"x", 7}}},
  };
  // For the repeated key, a is first 1 and then overwritten by 3 while b stays 2, so three array
  // positions end as two entries. Arrays of different length give an empty result without
  // throwing.
  for (const ReadCase& c : cases) {
    Counts d;
    EXPECT_NO_THROW(d = Engine::JsonUtility::FromJson<Counts>(c.text)) << c.name;
    EXPECT_EQ(Contents(d), c.expected) << c.name;
  }
}

// A text without both arrays is no snapshot: read over a filled dictionary (also one that was
// itself read back, so its arrays are gone) it leaves the entries as they are.
TEST(SerializableDictionaryTest, ReadOverFilledDictionaryWithoutSnapshotChangesNothing) {
  const ReadCase cases[] = {
      {"no_members", "{}", {{"a", 1}, {"b", 2}}},
      {"keys_only", R"({"m_keys":["z"]})", {{"a", 1}, {"b", 2}}},
      {"null_arrays", R"({"m_keys":null,"m_values":null})", {{"a", 1}, {"b", 2}}},
      {"lengths_differ", R"({"m_keys":["z","y"],"m_values":[9]})", {{"a", 1}, {"b", 2}}},
      {"empty_snapshot_empties", R"({"m_keys":[],"m_values":[]})", {}},
      {"snapshot_replaces", R"({"m_keys":["z"],"m_values":[9]})", {{"z", 9}}},
  };
  // Runs the table twice, because a dictionary filled by Set and one filled by a read reach the
  // overwrite in different states. The expected pairs are the same both times.
  for (bool readBack : {false, true}) {
    for (const ReadCase& c : cases) {
      Counts d;
      if (readBack) {
        d = Engine::JsonUtility::FromJson<Counts>(R"({"m_keys":["a","b"],"m_values":[1,2]})");
      } else {
        d.Set("a", 1);
        d.Set("b", 2);
      }
      // Present but empty arrays count as a snapshot and clear the dictionary, whereas absent,
      // null or unequal arrays leave a=1 and b=2. Code that writes these texts must not treat the
      // two forms as interchangeable.
      Engine::JsonUtility::FromJsonOverwrite(c.text, d);
      EXPECT_EQ(Contents(d), c.expected) << c.name << (readBack ? " (read back)" : "");
    }
  }
}

TEST(SerializableDictionaryTest, ReadDropsSnapshotAndNextWriteSnapshotsInnerDictionary) {
  Counts d = Engine::JsonUtility::FromJson<Counts>(R"({"m_keys":["a"],"m_values":[1]})");
  // The snapshots are optionals: after a read they hold no value at all, which is different from
  // holding empty arrays.
  EXPECT_FALSE(d.SnapshotKeys());
  EXPECT_FALSE(d.SnapshotValues());
  // Changing the value after the read shows where the next write takes its data from: the text
  // must carry 5, and a leftover array would still give 1.
  d.Set("a", 5);
  EXPECT_EQ(Engine::JsonUtility::ToJson(d), R"({"m_keys":["a"],"m_values":[5]})");
  EXPECT_EQ(d.SnapshotValues(), std::optional(std::vector<int>{5}));  // the snapshot stays after a write
}

TEST(SerializableDictionaryTest, DictionaryOperationsKeepInnerDictionaryRules) {
  Counts d;
  d.Add("a", 1);
  EXPECT_THROW(d.Add("a", 2), std::invalid_argument);
  EXPECT_THROW((void)d["missing"], std::out_of_range);
  int v = 0;
  EXPECT_FALSE(d.TryGetValue("missing", v));
  EXPECT_TRUE(d.Contains({"a", 1}));
  // Removing a pair compares the value as well as the key, so {"a", 2} leaves the entry a=1 in
  // place and the next call, with the matching value, removes it.
  EXPECT_FALSE(d.Remove(Counts::Pair{"a", 2}));
  EXPECT_TRUE(d.Remove(Counts::Pair{"a", 1}));
  EXPECT_EQ(d.Count(), 0u);
}

}  // namespace
