#pragma once
// Compile-time member lists of plain records.
//
// A record names its serialized members once, next to its members, as a static constexpr
// `Fields()` returning a tuple of `Engine::Field{"name", &Type::member}`. The JSON writer and
// reader walk that list; so can any other visitor (scene-file field registration, editors).
// The order of the list is the declared order and is the order in which members are written.
//
//     struct Item {
//         std::string key;
//         int count = 0;
//         TOL_RECORD(Item, key, count)
//     };
//
// TOL_RECORD adds no access specifier: put it in a public section. Private members may be
// listed, since `Fields()` is a member of the record.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Engine {

/// One serialized member of a record: its name in text forms and a pointer to it.
template <class Owner, class Member>
struct Field {
  using OwnerType = Owner;
  using MemberType = Member;

  std::string_view name;  ///< member name as written in JSON and scene files
  Member Owner::*member;  ///< the member itself
};

template <class Owner, class Member>
Field(std::string_view, Member Owner::*) -> Field<Owner, Member>;

/// A type that lists its serialized members through a static `Fields()` tuple.
template <class T>
concept Record = std::is_class_v<T> && requires {
  std::tuple_size<decltype(T::Fields())>::value;
};

/// Number of serialized members of a record.
template <Record T>
inline constexpr std::size_t FieldCount = std::tuple_size_v<decltype(T::Fields())>;

/// Calls `visit(field)` for every field description of `T`, in declared order.
template <Record T, class Visitor>
constexpr void ForEachField(Visitor&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, T::Fields());
}

/// Calls `visit(name, member)` for every serialized member of `record`, in declared order;
/// `member` is a reference with the constness of `record`.
template <class R, class Visitor>
requires Record<std::remove_const_t<R>>
constexpr void ForEachMember(R& record, Visitor&& visit) {
  ForEachField<std::remove_const_t<R>>([&](const auto& field) { visit(field.name, record.*(field.member)); });
}

}  // namespace Engine

// --- TOL_RECORD: a short form of `static constexpr auto Fields()` ---------------------------
// The member list is expanded by the usual recursive __VA_OPT__ idiom (up to 256 members).
#define TOL_DETAIL_PARENS ()
#define TOL_DETAIL_EXPAND(...) \
  TOL_DETAIL_EXPAND4(TOL_DETAIL_EXPAND4(TOL_DETAIL_EXPAND4(TOL_DETAIL_EXPAND4(__VA_ARGS__))))
#define TOL_DETAIL_EXPAND4(...) \
  TOL_DETAIL_EXPAND3(TOL_DETAIL_EXPAND3(TOL_DETAIL_EXPAND3(TOL_DETAIL_EXPAND3(__VA_ARGS__))))
#define TOL_DETAIL_EXPAND3(...) \
  TOL_DETAIL_EXPAND2(TOL_DETAIL_EXPAND2(TOL_DETAIL_EXPAND2(TOL_DETAIL_EXPAND2(__VA_ARGS__))))
#define TOL_DETAIL_EXPAND2(...) \
  TOL_DETAIL_EXPAND1(TOL_DETAIL_EXPAND1(TOL_DETAIL_EXPAND1(TOL_DETAIL_EXPAND1(__VA_ARGS__))))
#define TOL_DETAIL_EXPAND1(...) __VA_ARGS__
#define TOL_DETAIL_FIELD(type, member) \
  ::Engine::Field { #member, &type::member }
#define TOL_DETAIL_FIELDS(type, ...) __VA_OPT__(TOL_DETAIL_EXPAND(TOL_DETAIL_FIELDS_STEP(type, __VA_ARGS__)))
#define TOL_DETAIL_FIELDS_STEP(type, member, ...) \
  TOL_DETAIL_FIELD(type, member) __VA_OPT__(, TOL_DETAIL_FIELDS_AGAIN TOL_DETAIL_PARENS(type, __VA_ARGS__))
#define TOL_DETAIL_FIELDS_AGAIN() TOL_DETAIL_FIELDS_STEP

/// Declares the serialized members of `type`, in this order; use inside the record's body.
#define TOL_RECORD(type, ...) \
  static constexpr auto Fields() { return std::tuple{TOL_DETAIL_FIELDS(type, __VA_ARGS__)}; }
