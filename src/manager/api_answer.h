#pragma once

// The JSON answer of an outside web API that Tidewatch asks for versions
// (the Steam Web API, CurseForge): it counts only when the request arrived,
// the status is 200, the body came whole and it is JSON.
//
// A plain function; any thread may call it.

#include <boost/json/value.hpp>

#include "base/status.h"
#include "manager/http_client.h"

namespace tw::manager {

// The parsed body of `response`. Errors: the request's own error, "answer
// STATUS LINE" for any status but 200 (code kNotFound for 404), "answer
// larger than 65536 bytes" for a body cut at kMaxResponseBody, "answer is
// not JSON".
Result<boost::json::value> JsonAnswer(const Result<HttpResponse>& response);

}  // namespace tw::manager
