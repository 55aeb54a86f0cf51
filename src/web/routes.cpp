/*
 * Turns the route group list into plain function calls, made in list order.
 */
#include "web/routes.h"

#include "web/server.h"
#include "web/static_files.h"

namespace tw::web {

void RegisterRoutes(Server& s) {
#define TW_WEB_ADD_ROUTE_GROUP(name) name(s);
  TW_WEB_ROUTE_GROUPS(TW_WEB_ADD_ROUTE_GROUP)
#undef TW_WEB_ADD_ROUTE_GROUP
  AddStaticRoutes(s.RouteTable());
}

}  // namespace tw::web
