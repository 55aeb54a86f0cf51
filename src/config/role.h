#pragma once

// Roles of dashboard users, API tokens and macros. A role is a text; three
// values are known and ranked, viewer < moderator < admin. Any other text,
// the empty one included, is kept as written (so that validation can name
// it) but ranks 0 and is granted nothing. Comparison is exact and
// case-sensitive.
//
// Plain value; use from any thread.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/status.h"

namespace tw::config {

struct Role {
  Role() = default;
  Role(std::string text) : name(std::move(text)) {}  // NOLINT: implicit by design
  Role(std::string_view text) : name(text) {}        // NOLINT: implicit by design
  Role(const char* text) : name(text) {}             // NOLINT: implicit by design

  friend bool operator==(const Role&, const Role&) = default;

  std::string name;
};

inline constexpr std::string_view kViewer = "viewer";
inline constexpr std::string_view kModerator = "moderator";
inline constexpr std::string_view kAdmin = "admin";

// 1 for viewer, 2 for moderator, 3 for admin, 0 for anything else.
int Rank(const Role& role);

// True when `role` is one of the three roles and ranks at least as high as
// `need`. A `need` outside the three is granted to every known role.
bool Allows(const Role& role, const Role& need);

// Whether `role` is one of the three roles.
inline bool Known(const Role& role) { return Rank(role) > 0; }

std::ostream& operator<<(std::ostream& out, const Role& role);

// JSON coding: a role is written and read as its text.
boost::json::value ToJsonValue(const Role& role);
Status FromJsonValue(const boost::json::value& jv, Role& role);
inline bool IsEmptyJsonValue(const Role& role) { return role.name.empty(); }

}  // namespace tw::config
