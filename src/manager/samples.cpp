/*
 * Joins a fixed prefix, the server id as given and the extension.
 */
#include "manager/samples.h"

#include <string>

namespace tw::manager {

std::string SampleFileName(std::string_view server_id) {
  std::string name = "samples-";
  name.append(server_id);
  name += ".jsonl";
  return name;
}

}  // namespace tw::manager
