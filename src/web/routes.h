#pragma once

// The route table of the dashboard, put together from endpoint groups.
// Each group lives in a file of its own and defines one function
//
//   void AddFooRoutes(Server& s);
//
// that adds its routes with Server::Api (wrapped by `Guard`, with the route's
// least role) or Server::Route (not wrapped), naming each endpoint function
// as it is:
//
//   s.Api("DELETE", "/api/servers/{id}", kAdmin, deleteServer);
//
// where `Answer deleteServer(Server& s, const Request& r, const Principal&
// caller)` (server.h: Endpoint, OpenEndpoint). A new group is one new file
// and one line in TW_WEB_ROUTE_GROUPS below; nothing else changes.
//
// Server::New adds every group's routes once, on the thread that builds the
// Server.

namespace tw::web {

class Server;

// The endpoint groups, in the order their routes are added.
#define TW_WEB_ROUTE_GROUPS(X) \
  X(AddHealthRoutes)           \
  X(AddAuthRoutes)             \
  X(AddMeRoutes)               \
  X(AddServerRoutes)           \
  X(AddAdminRoutes)            \
  X(AddEventRoutes)            \
  X(AddHistoryRoutes)          \
  X(AddBanListRoutes)

#define TW_WEB_DECLARE_ROUTE_GROUP(name) void name(Server& s);
TW_WEB_ROUTE_GROUPS(TW_WEB_DECLARE_ROUTE_GROUP)
#undef TW_WEB_DECLARE_ROUTE_GROUP

}  // namespace tw::web
