/*
 * Applies one configuration change and then runs its follow-up steps in order; the optional hook
 * is tested before its call, whereas the answer callback must be set.
 */
#include "web/config_change.h"

#include "web/server.h"

namespace tw::web {

Answer ChangeConfig(Server& s, const Principal& caller, const ConfigChange& change) {
  if (Status st = s.ConfigHolder().Update(change.apply); !st.ok())
    return Answer::Fail(400, st.message());
  if (change.written) {
    if (std::optional<Answer> early = change.written()) return std::move(*early);
  }
  if (change.reload) s.FleetManager().Reload();
  s.FleetManager().Audit(change.audit_server, caller.name, change.audit);
  return change.answer();
}

}  // namespace tw::web
