#pragma once

// One change of the configuration made by an endpoint, and the steps every
// such change takes: the configuration holder validates and writes the
// changed copy (a refusal is answered 400 with its text), then the endpoint
// does what follows the write, the manager reloads the fleet if the change
// touched the servers, the change leaves its audit event, and the endpoint
// answers.
//
// Call ChangeConfig from a worker thread (the holder's write blocks), never
// with a lock held.

#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "config/config.h"
#include "web/answer.h"
#include "web/auth.h"

namespace tw::web {

class Server;

struct ConfigChange {
  // Changes the holder's private copy; a failure leaves the file as it was.
  std::function<Status(config::Config&)> apply;
  // Runs once the change is written, before the reload and the audit; an
  // answer it returns ends the request there, with no reload and no audit.
  std::function<std::optional<Answer>()> written = {};
  // The manager reloads the fleet from the new configuration.
  bool reload = false;
  // The audit event's server id (empty: none) and message.
  std::string audit_server = {};
  std::string audit;
  // The answer once everything is done.
  std::function<Answer()> answer = OkAnswer;
};

// Makes the change for `caller` and gives its answer.
Answer ChangeConfig(Server& s, const Principal& caller, const ConfigChange& change);

}  // namespace tw::web
