/*
 * Turns the result of an HTTP request into a JSON value, testing transport error, status, size and
 * syntax in that order; the first failure decides the error.
 */
#include "manager/api_answer.h"

#include <boost/json/parse.hpp>

namespace tw::manager {

namespace {

constexpr int kHttpOk = 200;
constexpr int kHttpNotFound = 404;

}  // namespace

Result<boost::json::value> JsonAnswer(const Result<HttpResponse>& response) {
  if (!response) return response.error();
  if (response->status != kHttpOk) {
    const auto code =
        response->status == kHttpNotFound ? Status::Code::kNotFound : Status::Code::kError;
    return Status(code, "answer " + response->StatusLine());
  }
  // Tested before parsing, since a cut body would mostly fail as "not JSON" and hide the real
  // cause.
  if (response->truncated) return Errorf("answer larger than {} bytes", kMaxResponseBody);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(response->body, ec);
  if (ec) return Error("answer is not JSON");
  return v;
}

}  // namespace tw::manager
