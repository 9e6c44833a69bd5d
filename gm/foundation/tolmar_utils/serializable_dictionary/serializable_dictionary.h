#pragma once
/// A key-to-value dictionary that the record JSON writer and reader can store.
///
/// All work happens on an inner hash dictionary; just before a write its content is mirrored
/// into two parallel arrays, and just after a read the inner dictionary is rebuilt from them.
/// Persisted layout (a stored format, read back by later versions):
///     {"m_keys":[k0,k1,...],"m_values":[v0,v1,...]}
/// each element written the way the record writer writes its type (strings as JSON strings,
/// records as objects of their fields). A member missing from the text reads as an empty array.
///
/// The arrays are absent (empty optionals) on a new dictionary and after a rebuild, so reading
/// a text that lacks one of them (or gives arrays of different lengths) changes nothing: the
/// inner dictionary keeps what it held. An array given as JSON null reads as absent.
/// There is no untyped interface and no second, runtime-serialization constructor: the typed
/// operations below are the whole surface.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/serial/record_fields.h"

namespace TolmarUtils::SerializableDictionary {

template <class TKey = void, class TValue = void, class TValueStorage = void>
class SerializableDictionaryBase;

/// Common root by which every serializable dictionary can be recognised (no members).
template <>
class SerializableDictionaryBase<void, void, void> {
 public:
  /// The inner dictionary type: the standard hash dictionary.
  template <class TKey, class TValue>
  using Dictionary = std::unordered_map<TKey, TValue>;

  virtual ~SerializableDictionaryBase() = default;

 protected:
  SerializableDictionaryBase() = default;
  SerializableDictionaryBase(const SerializableDictionaryBase&) = default;
  SerializableDictionaryBase& operator=(const SerializableDictionaryBase&) = default;
};

/// Dictionary with a stored form; a subclass chooses how a value is kept in the value array.
template <class TKey, class TValue, class TValueStorage>
class SerializableDictionaryBase : public SerializableDictionaryBase<> {
 public:
  /// The inner dictionary.
  using DictionaryType = SerializableDictionaryBase<>::Dictionary<TKey, TValue>;
  /// Entry type of enumeration.
  using Pair = std::pair<const TKey, TValue>;

  /// Empty inner dictionary, no snapshot.
  SerializableDictionaryBase() = default;

  /// The value for `key`; throws std::out_of_range when the key is missing.
  virtual const TValue& operator[](const TKey& key) const {
    auto it = m_dict.find(key);
    if (it == m_dict.end()) throw std::out_of_range("SerializableDictionary: key not found");
    return it->second;
  }
  /// Adds or replaces the value for `key` (the indexer's write).
  virtual void Set(const TKey& key, TValue value) { m_dict.insert_or_assign(key, std::move(value)); }
  /// The keys, in enumeration order.
  virtual std::vector<TKey> Keys() const {
    std::vector<TKey> out;
    for (const auto& [k, v] : m_dict) out.push_back(k);
    return out;
  }
  /// The values, in enumeration order.
  virtual std::vector<TValue> Values() const {
    std::vector<TValue> out;
    for (const auto& [k, v] : m_dict) out.push_back(v);
    return out;
  }
  /// True when `key` is present.
  virtual bool ContainsKey(const TKey& key) const { return m_dict.contains(key); }
  /// Adds a new entry; throws std::invalid_argument when `key` is already present.
  virtual void Add(const TKey& key, TValue value) {
    if (!m_dict.emplace(key, std::move(value)).second)
      throw std::invalid_argument("SerializableDictionary: an entry with the same key already exists");
  }
  /// Removes `key`; false when it was not present.
  virtual bool Remove(const TKey& key) { return m_dict.erase(key) > 0; }
  /// Copies the value for `key` into `value`; false (value untouched) when missing.
  virtual bool TryGetValue(const TKey& key, TValue& value) const {
    auto it = m_dict.find(key);
    if (it == m_dict.end()) return false;
    value = it->second;
    return true;
  }
  /// Always false.
  virtual bool IsReadOnly() const { return false; }
  /// Add(pair.first, pair.second).
  virtual void Add(const Pair& pair) { Add(pair.first, pair.second); }
  /// Removes every entry (the snapshot is untouched).
  virtual void Clear() { m_dict.clear(); }
  /// True when `pair.first` is present with an equal value (never for values without ==).
  virtual bool Contains(const Pair& pair) const {
    auto it = m_dict.find(pair.first);
    return it != m_dict.end() && ValuesEqual(it->second, pair.second);
  }
  /// Copies the entries into `array` from `index` on; throws std::out_of_range when short.
  virtual void CopyTo(std::span<std::pair<TKey, TValue>> array, std::size_t index) const {
    if (index > array.size() || array.size() - index < m_dict.size())
      throw std::out_of_range("SerializableDictionary: destination array too small");
    for (const auto& [k, v] : m_dict) array[index++] = {k, v};
  }
  /// Removes the entry when the key is present with an equal value.
  virtual bool Remove(const Pair& pair) {
    if (!Contains(pair)) return false;
    m_dict.erase(pair.first);
    return true;
  }
  /// Number of entries.
  virtual std::size_t Count() const { return m_dict.size(); }
  /// Enumeration in the inner dictionary's order (read-only).
  typename DictionaryType::const_iterator begin() const { return m_dict.begin(); }
  /// End of enumeration.
  typename DictionaryType::const_iterator end() const { return m_dict.end(); }

  /// Writer hook: replaces the snapshot arrays by the inner dictionary's entries, in its
  /// enumeration order. The snapshot stays after the write.
  virtual void OnBeforeSerialize() {
    const std::size_t n = m_dict.size();
    m_keys.emplace(n);
    m_values.emplace(n);
    std::size_t i = 0;
    for (const auto& [key, value] : m_dict) {
      (*m_keys)[i] = key;
      SetValue(*m_values, i, value);
      ++i;
    }
  }
  /// Reader hook: when both arrays are present with the same length, rebuilds the inner
  /// dictionary from them (a key given twice keeps the later value) and drops the arrays;
  /// otherwise nothing changes.
  virtual void OnAfterDeserialize() {
    if (!m_keys || !m_values || m_keys->size() != m_values->size()) return;
    m_dict.clear();
    for (std::size_t i = 0; i < m_keys->size(); ++i) m_dict.insert_or_assign((*m_keys)[i], GetValue(*m_values, i));
    m_keys.reset();
    m_values.reset();
  }

  /// Keys of the last snapshot (absent on a new dictionary and after a rebuild).
  const std::optional<std::vector<TKey>>& SnapshotKeys() const { return m_keys; }
  /// Stored values of the last snapshot, at the same positions.
  const std::optional<std::vector<TValueStorage>>& SnapshotValues() const { return m_values; }

  TOL_RECORD(SerializableDictionaryBase, m_keys, m_values)

 protected:
  /// Writes `value` into `storage[index]` (the array already has its final size).
  virtual void SetValue(std::vector<TValueStorage>& storage, std::size_t index, const TValue& value) = 0;
  /// Reads the value back from `storage[index]`.
  virtual TValue GetValue(const std::vector<TValueStorage>& storage, std::size_t index) const = 0;

 private:
  static bool ValuesEqual(const TValue& a, const TValue& b) {
    if constexpr (std::equality_comparable<TValue>) {
      return a == b;
    } else {
      return false;
    }
  }

  DictionaryType m_dict;
  std::optional<std::vector<TKey>> m_keys;
  std::optional<std::vector<TValueStorage>> m_values;
};

/// The concrete dictionary: values are stored in the value array unchanged.
template <class TKey, class TValue>
class SerializableDictionary : public SerializableDictionaryBase<TKey, TValue, TValue> {
 protected:
  void SetValue(std::vector<TValue>& storage, std::size_t index, const TValue& value) override {
    storage[index] = value;
  }
  TValue GetValue(const std::vector<TValue>& storage, std::size_t index) const override { return storage[index]; }
};

}  // namespace TolmarUtils::SerializableDictionary
