/*
 * Fills in a derived key on JSON objects that carry a player id, in place, either on one object or
 * on the direct elements of an array; deeper nesting is not searched.
 */
#include "web/id_kinds.h"

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "manager/view.h"

namespace tw::web {
namespace {

constexpr char kIdKey[] = "steam_id";
constexpr char kIdKindKey[] = "id_kind";

void addIdKind(boost::json::object& record) {
  const boost::json::value* id = record.if_contains(kIdKey);
  if (id == nullptr || !id->is_string()) return;
  const std::string_view kind =
      manager::IdKindText(std::string_view(id->get_string().data(), id->get_string().size()));
  // An id with no known kind text leaves the record without the key, rather than with an empty
  // one.
  if (!kind.empty()) record[kIdKindKey] = boost::json::string(kind);
}

}  // namespace

void AddIdKinds(boost::json::value& answer) {
  if (boost::json::object* record = answer.if_object()) {
    addIdKind(*record);
  } else if (boost::json::array* list = answer.if_array()) {
    for (boost::json::value& item : *list) {
      if (boost::json::object* record = item.if_object()) addIdKind(*record);
    }
  }
}

}  // namespace tw::web
